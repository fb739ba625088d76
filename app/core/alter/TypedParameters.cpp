/*
 * Takes a reading of the domains behind routine parameters before an alteration and compares it
 * with a second one before the commit. The constructor must therefore run before the first change
 * and Orphans after the last.
 */
#include "app/core/alter/TypedParameters.h"

namespace qv {

TTypedParameters::TTypedParameters(TCatalogueReads& reads, const std::vector<std::string>& relations)
    : parameters_(reads.ParametersTypedBy(relations))
{
    std::set<std::string> domains;
    for (const auto& p : parameters_)
        domains.insert(p.domain);
    inUse_ = reads.DomainsInUse(domains);
}

std::vector<std::string> TTypedParameters::Orphans(TCatalogueReads& reads, const std::set<std::string>& redefined) const
{
    std::vector<std::string> lines;
    if (inUse_.empty())
        return lines;
    // Only domains that a field had at the start are asked about again, so one already without a
    // field is not blamed on the alteration.
    const std::set<std::string> still = reads.DomainsInUse(inUse_);
    for (const auto& p : parameters_) {
        const std::string routine = p.package.empty() ? p.routine : p.package + "." + p.routine;
        // A packaged routine is redefined with its package, so the package's name is looked up in
        // its place.
        if (!inUse_.count(p.domain) || still.count(p.domain) || redefined.count(p.package.empty() ? p.routine : p.package))
            continue;
        const std::string kind = p.routineType == Code(TObjectType::Function) ? "function " : "procedure ";
        const std::string what = p.parameter.empty() ? "The return value of " + kind + routine
                                                     : "Parameter " + p.parameter + " of " + kind + routine;
        lines.push_back("[Error]: " + what + " is typed by " + p.relation + "." + p.field + " (TYPE OF COLUMN), whose "
                        "domain " + p.domain + " the alteration would delete: the server would leave " + routine +
                        " typed by a domain that is gone. Change " + routine + " first");
    }
    return lines;
}

} // namespace qv
