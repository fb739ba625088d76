#pragma once
// The small modal prompts the database layer shows, as replaceable hooks.
//
// The layer has no window dependency: the window installs hooks that show real
// dialogs. Without them the prompts behave as if the user pressed Cancel and
// messages go to standard error, so headless programs never block.

#include <functional>
#include <string>

namespace qv {

// The database login dialog ("Database Login"): shows the database name and asks
// for user name and password, both prefilled. Answers true on OK.
using TLoginPromptHook =
    std::function<bool(const std::string& databaseName, std::string& userName, std::string& password)>;
bool LoginDialog(const std::string& databaseName, std::string& userName, std::string& password);
void SetLoginPromptHook(TLoginPromptHook hook);

// The text input prompt: answers true on OK with the edited value.
using TInputQueryHook = std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>;
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// The text input box: the edited text on OK, the default on Cancel.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue);
void SetInputQueryHook(TInputQueryHook hook);
// The hook installed now (to put it back after a temporary one).
TInputQueryHook InputQueryHook();

// A message box with one OK button.
using TShowMessageHook = std::function<void(const std::string& message)>;
void ShowMessage(const std::string& message);
void SetShowMessageHook(TShowMessageHook hook);

} // namespace qv
