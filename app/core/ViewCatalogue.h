#pragma once
// The view catalogue without widgets: the connection components, the datasets
// that list views, their dependants and data, composing a view's CREATE VIEW
// text, and reading and saving its description. The main window binds it; the
// alteration engine and the command-line front end drive it directly.
//
// Texts are in the connection's character set, as the layer hands them out;
// conversion to and from Unicode happens where a window or a terminal shows them.
//
// The operations the window's pages run directly (ComposeViewDDL, GetViewDDL,
// SaveDescription, OpenViewData ...) raise the layer's errors, which the window
// shows in its error box; the others give an outcome (Outcome.h).

#include "app/core/Outcome.h"
#include "connection/pKDXDatabase.h"
#include "dataset/pKDXDataSet.h"
#include "platform/DataSource.h"
#include "platform/TextCase.h"
#include "sql/pKDXQuery.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace qv {

// One object that depends on a view, with the view's fields it uses.
struct TViewDependant {
    std::string Name;
    // "Trigger", "Procedure", "View", "Table", "Function" or "Package body"
    std::string Type;
    std::vector<std::string> Fields;
};

class TViewCatalogue {
public:
    // Creates the database component, the three transactions and the datasets
    // with their texts and settings. Raises client error 62 without a client library.
    TViewCatalogue();
    ~TViewCatalogue();
    TViewCatalogue(const TViewCatalogue&) = delete;
    TViewCatalogue& operator=(const TViewCatalogue&) = delete;

    // ---- components (declared in the order they must be created)
    std::unique_ptr<TpKDXDatabase> pKDXDatabase1;
    std::unique_ptr<TpKDXTransaction> pKDXTransaction1;  // read committed: sees each commit of the engine
    std::unique_ptr<TpKDXTransaction> pKDXTransaction2;  // definitions and descriptions
    std::unique_ptr<TpKDXTransaction> trDataView;        // the Data page
    std::unique_ptr<TpKDXDataSet> qryAllViews;
    std::unique_ptr<TpKDXDataSet> qryViewDepend;
    std::unique_ptr<TpKDXDataSet> qryDependField;
    std::unique_ptr<TpKDXDataSet> qryViewData;
    std::unique_ptr<TpKDXDataSet> qryViewFields;
    std::unique_ptr<TpKDXDataSet> qryGetSrc;
    std::unique_ptr<TpKDXDataSet> qryAllDepViews;
    std::unique_ptr<TDataSource> DataSource1, dsViewDepend, DataSource3, dsViewData;
    std::unique_ptr<TpKDXQuery> qrySaveDescr;

    // ---- the connection's text rules
    // The connection's character set (lc_ctype), "NONE" when none is set.
    std::string ConnectionCharSet() const;
    // Upper-casing table of that character set.
    Codepage ConnectionCodepage() const;
    // A name placed into SQL as an identifier, as the server in use takes it
    // (TKDXDatabase::Names: its reserved words, the dialect, the character set).
    std::string FormatName(const std::string& name) const;
    // Every single quote doubled, for a value placed between single quotes.
    static std::string DoubleQuotes(const std::string& text);
    // The password of the window's connection: a per-user setting, empty when unset.
    static std::string DefaultPassword();
    // The database's default character set (RDB$DATABASE), "NONE" when it has none;
    // empty when it cannot be read.
    std::string DatabaseCharSet();
    // "<object> holds the character U+00DF, which the connection's character set
    // WIN1251 cannot carry; connect in the database's character set WIN1252".
    static std::string UnfitCharacterText(const std::string& object, char32_t character,
                                          const std::string& connectionCharSet, const std::string& databaseCharSet);
    // The text in the connection's character set; a character the set cannot hold
    // fails with the message above.
    TOutcomeOf<std::string> ToConnection(const QString& text, const std::string& object);

    // ---- catalogue operations
    // The CREATE VIEW text of a view from its field list and stored source.
    std::string ComposeViewDDL(const std::string& viewName, const std::string& source);
    // What follows the name in a composed view text: "(", a line per column, ")"
    // and " AS " with the source.
    std::string ComposeBody(const std::vector<std::string>& columns, const std::string& source) const;
    // The stored source of a view read with qryGetSrc, composed.
    std::string GetViewDDL(const std::string& viewName);
    // The view's description; empty when it has none or the query fails. Never raises.
    std::string ReadDescription(const std::string& viewName);
    // Stores a description (empty text clears it), in the form the server allows.
    // A failure raises and leaves pKDXTransaction2 active and uncommitted.
    void SaveDescription(const std::string& viewName, const std::string& text);
    // The objects that depend on a view and the fields each uses, with the texts
    // of the dependants grids, sorted by type, then name. Runs on pKDXTransaction1.
    TOutcomeOf<std::vector<TViewDependant>> Dependants(const std::string& viewName);
    // The Data page: reopens qryViewData on "Select * from " and the formatted name.
    void OpenViewData(const std::string& viewName);
    // Leaving the Data page: closes qryViewData, rolls trDataView back and frees
    // the select statement's server handle, so no statement of the page holds the view.
    void ReleaseViewData();
    // Sets qryDependField's ViewName to the name of the row selected in the views list.
    void qryDependFieldBeforeOpen();
    // The name of the row selected in the views list; empty when the list is closed or empty.
    std::string SelectedViewName() const;

    // ---- the views list's filter
    // The filter text as typed, in the connection's character set.
    void SetViewFilter(const std::string& text);
    const std::string& ViewFilter() const { return viewFilter_; }
    // Whether the name contains the filter text, letter case folded by the
    // connection's character set (Cyrillic included).
    bool ViewFilterAccepts(const std::string& name) const;
    // The same for the NAME of the row the list's filter state shows: the list's
    // OnFilterRecord handler, run for every row on each keystroke.
    bool ViewFilterAccepts(TKDXCustomDataSet& list) const;

private:
    // The connection's set as the filter folds by it, taken when the filter is set.
    struct TFold {
        std::string charSet;
        Codepage codepage = Codepage::Ascii;
        bool viaUnicode = false;
        unsigned char upper[256] = {};  // the single-byte table
        std::string operator()(const std::string& text) const;
        // Whether text holds the already folded needle, folding as it goes.
        bool Contains(std::string_view text, const std::string& needle) const;
    };
    TFold MakeFold() const;
    std::vector<TViewDependant> ReadDependants(const std::string& viewName);

    std::string viewFilter_;
    std::string foldedFilter_;
    TFold filterFold_;
    mutable std::string filterName_;  // reused by every row the filter reads
    mutable int nameField_ = -1;      // where the list's NAME field was last found
};

} // namespace qv
