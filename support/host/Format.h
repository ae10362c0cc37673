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

class TFormatArg {
public:
    template <std::integral T>
    TFormatArg(T number) : value_(static_cast<std::int64_t>(number)) {}
    TFormatArg(std::string text) : value_(std::move(text)) {}
    TFormatArg(std::string_view text) : value_(std::string(text)) {}
    TFormatArg(const char* text) : value_(std::string(text ? text : "")) {}

    const std::variant<std::int64_t, std::string>& Value() const { return value_; }

private:
    std::variant<std::int64_t, std::string> value_;
};

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args);

}  // namespace fervane::host
