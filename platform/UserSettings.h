#pragma once
// The per-user hierarchical settings store: keys nested by path, each holding
// named string or integer values (the user's part of a system registry).
//
// It lives in one INI file in the user's configuration folder
// (~/.config/IBQuenvale/UserSettings.ini on Linux); tests point it elsewhere with
// SetLocation. Text is stored as UTF-8. An INI file keeps no value kinds, so an
// integer written here reads back later as its decimal text; readers that accept
// both (as the alias store does) see the same value either way.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace qv {

using TKeyPath = std::vector<std::string>;

struct TSettingsValue {
    enum Kind { String, Integer };
    Kind kind = String;
    std::string text;
    int32_t number = 0;
};

class TUserSettings {
public:
    // The file every store opened afterwards uses; empty restores the default.
    static void SetLocation(const std::string& iniFile);
    static std::string Location();

    TUserSettings();
    ~TUserSettings();  // writes pending changes
    TUserSettings(const TUserSettings&) = delete;
    TUserSettings& operator=(const TUserSettings&) = delete;

    // A key exists while it holds a value or a key below it.
    bool KeyExists(const TKeyPath& path) const;
    // Names of the keys directly below path, in the store's order.
    std::vector<std::string> SubKeys(const TKeyPath& path) const;
    // The value, or nothing when the value or a key of the path is missing.
    std::optional<TSettingsValue> ReadValue(const TKeyPath& path, const std::string& name) const;
    // Missing keys of the path are created. Each write goes to the file at once; a
    // file that cannot be read or written raises EOSError naming it, and a new
    // file is created readable and writable by its owner only.
    void WriteString(const TKeyPath& path, const std::string& name, const std::string& value);
    void WriteInteger(const TKeyPath& path, const std::string& name, int32_t value);
    // Removes the key with its values and every key below it; a missing key is no error.
    void DeleteKey(const TKeyPath& path);
    // Raises EOSError when the store could not be read or written.
    void Flush();

private:
    void PrepareFile();

    std::unique_ptr<QSettings> settings_;
};

} // namespace qv
