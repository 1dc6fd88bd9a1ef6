/*
 * Looks up arguments in a request's JSON and words the errors for a missing member or a wrong
 * type. `argument` does the lookup and the check; `string_member` rewraps its errors with the
 * command's name. `required_string` and `take_string` build on that and differ in copying the
 * string or moving it out.
 */
#include "bridge/args.hpp"

#include <charconv>

namespace gleam::bridge {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

std::string missing_key(std::string_view command, std::string_view key)
{
    std::string text = "command ";
    text.append(command).append(" missing required key ").append(key);
    return text;
}

namespace {

// Shortest round-trip digits, never in exponent form, always with a decimal point.
std::string format_float(double value)
{
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest need over 320 after it.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return std::to_string(value);
    std::string text(buffer, end);
    // Whole values come out bare, so 1.0 is written "1" and gets ".0" to stay distinct from an
    // integer.
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

}

std::string describe_value(nlohmann::json const& value)
{
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null:
        return "null";
    case Type::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Signed and unsigned are read separately, because an unsigned value above the `int64_t`
    // maximum would not survive the signed conversion.
    case Type::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
        return "floating point `" + format_float(value.get<double>()) + "`";
    case Type::string:
        return "string " + value.dump();
    case Type::array:
        return "sequence";
    case Type::object:
        return "map";
    case Type::binary:
        return "byte array";
    case Type::discarded:
        break;
    }
    return "unknown value";
}

std::string invalid_type(nlohmann::json const& value, std::string_view expected)
{
    std::string text = "invalid type: ";
    text.append(describe_value(value)).append(", expected ").append(expected);
    return text;
}

// The pointer leads into `args`, so it is valid only while `args` lives and the member stays in
// place.
Result<nlohmann::json const*> argument(nlohmann::json const& args, std::string_view key, Expected expected)
{
    auto member = args.is_object() ? args.find(std::string(key)) : args.end();
    if (!args.is_object() || member == args.end())
        return fail(ErrorCode::NotFound, "missing field `" + std::string(key) + "`");
    if (!expected.accepts(*member))
        return fail(ErrorCode::InvalidArgument, invalid_type(*member, expected.name));
    return &*member;
}

namespace {

Result<nlohmann::json const*> string_member(nlohmann::json const& args, std::string_view key, std::string_view command)
{
    auto member = argument(args, key, a_borrowed_string);
    if (!member) {
        // One branch is a temporary and the other an existing string, so the result is a new
        // string that the reference keeps alive. A missing "name" for "greet" reads: invalid args
        // `name` for command `greet`: command greet missing required key name.
        auto const& inner = member.error().code == ErrorCode::NotFound ? missing_key(command, key) : member.error().message;
        return fail(ErrorCode::InvalidArgument, invalid_args(key, command, inner));
    }
    return *member;
}

}

Result<std::string> required_string(nlohmann::json const& args, std::string_view key, std::string_view command)
{
    auto member = string_member(args, key, command);
    if (!member)
        return tl::unexpected(member.error());
    return (*member)->get<std::string>();
}

// Avoids copying a long text. The key stays in `args` with a moved-from string, so each key should
// be taken once.
Result<std::string> take_string(nlohmann::json& args, std::string_view key, std::string_view command)
{
    auto member = string_member(args, key, command);
    if (!member)
        return tl::unexpected(member.error());
    // The member lies in `args`, which the caller hands over.
    return std::move(const_cast<nlohmann::json*>(*member)->get_ref<std::string&>());
}

}
