/*
 * Each prompt runs through a replaceable function held in a function-local static, and an empty
 * one selects the fallback. The slots have no lock, so install hooks while no other thread is
 * prompting.
 */
#include "platform/PlatformDialogs.h"

#include <cstdio>
#include <utility>

namespace qv {

namespace {

TLoginPromptHook& LoginHook()
{
    // Built on first use, so a hook can be installed even during another file's static
    // initialisation.
    static TLoginPromptHook hook;
    return hook;
}

TInputQueryHook& InputHook()
{
    static TInputQueryHook hook;
    return hook;
}

TShowMessageHook& MessageHook()
{
    static TShowMessageHook hook;
    return hook;
}

} // namespace

bool LoginDialog(const std::string& databaseName, std::string& userName, std::string& password)
{
    return LoginHook() ? LoginHook()(databaseName, userName, password) : false;
}

void SetLoginPromptHook(TLoginPromptHook hook) { LoginHook() = std::move(hook); }

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value)
{
    return InputHook() ? InputHook()(caption, prompt, value) : false;
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue)
{
    // The hook edits this copy, so text typed before a Cancel is dropped.
    std::string value = defaultValue;
    return InputQuery(caption, prompt, value) ? value : defaultValue;
}

void SetInputQueryHook(TInputQueryHook hook) { InputHook() = std::move(hook); }

TInputQueryHook InputQueryHook() { return InputHook(); }

void ShowMessage(const std::string& message)
{
    if (MessageHook()) {
        MessageHook()(message);
        return;
    }
    // The fixed "%s" prints a message such as "100% done" literally.
    std::fprintf(stderr, "%s\n", message.c_str());
}

void SetShowMessageHook(TShowMessageHook hook) { MessageHook() = std::move(hook); }

} // namespace qv
