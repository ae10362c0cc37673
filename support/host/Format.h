#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// The formatting routine of the program's texts: "%s" text, "%d" decimal,
// "%x" upper-case hexadecimal, "%%" a percent sign. Texts may come from a
// language file, so a directive without an argument, or of an unknown kind,
// stays in the result as written instead of failing.
namespace fervane::host {

class FormatArg {
public:
    template <std::integral T>
    FormatArg(T number) : value_(static_cast<std::int64_t>(number)) {}
    FormatArg(std::string text) : value_(std::move(text)) {}
    FormatArg(std::string_view text) : value_(std::string(text)) {}
    FormatArg(const char* text) : value_(std::string(text ? text : "")) {}

    const std::variant<std::int64_t, std::string>& value() const { return value_; }

private:
    std::variant<std::int64_t, std::string> value_;
};

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

}  // namespace fervane::host
