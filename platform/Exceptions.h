#pragma once
// Exception kinds that the platform services and the database-access layer share.
// Messages are 8-bit text in the connection's character set, as everywhere in the layer.

#include <stdexcept>
#include <string>

namespace qv {

// Base of every exception the layer raises: carries the whole user-visible message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// The generic database error that the dataset framework and the layer raise.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text that does not convert to the value asked for ("'x' is not a valid integer value").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An operating-system failure, with the system's error number and text.
class EOSError : public Exception {
public:
    EOSError(int code, const std::string& text);
    int ErrorCode;
};

// Ends the current operation with no message to the user.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Parses a decimal integer the way the layer's settings and parameter lines are read:
// optional sign, decimal digits, nothing else. Raises EConvertError otherwise.
int StrToInt(const std::string& text);

} // namespace qv
