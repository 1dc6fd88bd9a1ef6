/*
 * Turns a message posted by a page into a `Call` to run, a `RejectedCall` to answer with an error,
 * or `Dropped` when no integer id can be found to answer to. `parse_message` takes JSON text;
 * `parse_call_object` takes a posted object, checks its shape and passes its text and separate
 * strings on to `parse_message`. When the JSON cannot be read, or the object is misshapen,
 * `find_call_id` still tries to recover the id. An untrusted sender is told only that its origin
 * is refused, never what else was wrong.
 */
#include "bridge/call_parser.hpp"

#include "bridge/args.hpp"
#include "bridge/call_id.hpp"
#include "api/rejection.hpp"

#include <optional>

namespace gleam::bridge {

namespace {

using api::Refused;
using api::refused;

constexpr std::string_view unpaired_surrogate_text = "a string holds an unpaired UTF-16 surrogate";

nlohmann::json id_json(CallId const& id)
{
    // Keeps the signed or unsigned type the id was read with, so large ids come back unchanged.
    return std::visit([](auto v) { return nlohmann::json(v); }, id);
}

// Why the parser refused a message, short: the page may have sent megabytes.
std::string unreadable_detail(std::string_view text)
{
    try {
        // Parses a second time, now with exceptions, because the first parse in `parse_message`
        // yields no reason. This costs time only for a message already refused.
        auto const parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (nlohmann::json::parse_error const& error) {
        std::string out = "not valid JSON at byte " + std::to_string(error.byte);
        // JSON.stringify writes an unpaired surrogate as an escape that no UTF-8 text can hold.
        if (std::string_view(error.what()).find("surrogate") != std::string_view::npos)
            out += ": " + std::string(unpaired_surrogate_text);
        return out;
    } catch (...) {
    }
    return "not valid JSON";
}

// A value's kind in the words of a type error (describe_value).
std::string_view kind_name(ports::ValueKind kind)
{
    switch (kind) {
    case ports::ValueKind::Undefined:
        return "undefined";
    case ports::ValueKind::Null:
        return "null";
    case ports::ValueKind::Boolean:
        return "boolean";
    case ports::ValueKind::Number:
        return "number";
    case ports::ValueKind::String:
        return "string";
    case ports::ValueKind::Array:
        return "sequence";
    case ports::ValueKind::Object:
        return "map";
    case ports::ValueKind::Other:
        break;
    }
    return "a value of no JSON type";
}

// What is wrong with the shape of a posted call object; nothing when it holds.
std::optional<std::string> call_object_fault(ports::CallObject const& posted)
{
    using ports::ValueKind;
    auto const wrong = [](std::string_view where, ValueKind kind, std::string_view expected) {
        return "`" + std::string(where) + "`: invalid type: " + std::string(kind_name(kind)) + ", expected " + std::string(expected);
    };
    // The first fault found is the one reported. The kind of `strings` is checked before its
    // members, so the loop below runs only for an object with readable names.
    if (posted.call.kind == ValueKind::Undefined)
        return "missing field `call`";
    if (posted.call.kind != ValueKind::String)
        return wrong("call", posted.call.kind, "a string");
    if (!posted.call.well_formed)
        return "`call`: " + std::string(unpaired_surrogate_text);
    if (posted.strings_kind == ValueKind::Undefined)
        return "missing field `strings`";
    if (posted.strings_kind != ValueKind::Object)
        return wrong("strings", posted.strings_kind, "an object");
    if (!posted.names_well_formed)
        return "`strings`: a name holds an unpaired UTF-16 surrogate";
    for (auto const& [name, member] : posted.strings) {
        // Names the member in the text: a number under "text" gives "`strings.text`: invalid type:
        // number, expected a string".
        auto const where = "strings." + name;
        if (member.kind != ValueKind::String)
            return wrong(where, member.kind, "a string");
        if (!member.well_formed)
            return "`" + where + "`: " + std::string(unpaired_surrogate_text);
    }
    return std::nullopt;
}

// What a call's long answer is kept as: a page wants only the newest unfetched one of each.
std::string keep_as(nlohmann::json const& message)
{
    auto cmd = message.find("cmd");
    // No usable command gives an empty name; `parse_message` rejects such a call anyway.
    if (cmd == message.end() || !cmd->is_string())
        return {};
    auto kind = cmd->get<std::string>();
    if (kind != "__shell")
        return kind;
    auto args = message.find("args");
    if (args == message.end() || !args->is_object())
        return kind;
    // Built-in calls share one command, so group and operation tell them apart, in this order: "g"
    // and "o" give "__shell|g|o". A part that is missing or no string is left out.
    for (auto const* key : { "group", "operation" })
        if (auto part = args->find(key); part != args->end() && part->is_string())
            kind += "|" + part->get<std::string>();
    return kind;
}

}

ParsedMessage parse_message(std::string_view text, bool trusted, ports::CallStrings strings)
{
    bool too_deep = false;
    auto limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // Returning false drops the nested value from the result, but the parser reads on to the
        // end. The id outside it therefore survives, and the call can be rejected by name.
        if (static_cast<std::size_t>(depth) > max_message_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    // Without exceptions, unreadable text gives a discarded value.
    auto message = nlohmann::json::parse(text, limit_depth, false);
    if (message.is_discarded()) {
        // The call may still name itself; then it is answered like any other.
        auto id = find_call_id(text);
        if (!id)
            return Dropped {};
        return RejectedCall { id_json(*id), {}, trusted ? refused(Refused::InvalidMessage, unreadable_detail(text)) : refused(Refused::UntrustedOrigin) };
    }
    if (!message.is_object())
        return Dropped {};
    auto id = message.find("id");
    // Signed and unsigned integers both pass; 1.0 is a floating point number and is dropped.
    if (id == message.end() || !id->is_number_integer())
        return Dropped {};

    // Worked out first, while `message` is whole: the arguments are moved out of it further down.
    auto kept_as = keep_as(message);
    auto rejected = [&](Error error) { return RejectedCall { *id, kept_as, std::move(error) }; };
    // Trust is checked before depth, command and arguments, so those errors reach trusted pages
    // only.
    if (!trusted)
        return rejected(refused(Refused::UntrustedOrigin));
    if (too_deep)
        return rejected(refused(Refused::TooDeep));
    auto cmd = message.find("cmd");
    if (cmd == message.end())
        return rejected(refused(Refused::InvalidMessage, "missing field `cmd`"));
    if (!cmd->is_string())
        return rejected(refused(Refused::InvalidMessage, invalid_type(*cmd, "a string")));
    if (!strings.empty()) {
        // Creates "args" as null when it is missing. The `id` and `cmd` iterators stay valid,
        // because the library keeps object members in a `std::map`, where inserting moves nothing.
        auto& given = message["args"];
        if (given.is_null())
            given = nlohmann::json::object();
        if (!given.is_object())
            return rejected(refused(Refused::InvalidMessage, invalid_type(given, "an object")));
        // Moved, not copied: these are the long ones.
        for (auto& [name, value] : strings)
            given[name] = std::move(value);
    }
    auto args = message.find("args");
    // Missing arguments become an empty object, but an explicit null stays null when no strings
    // came with the call.
    auto arguments = args == message.end() ? nlohmann::json::object() : std::move(*args);
    return Call { std::move(*id), cmd->get<std::string>(), std::move(arguments), std::move(kept_as) };
}

ParsedMessage parse_call_object(ports::CallObject posted, bool trusted)
{
    // Checked before anything is moved out of `posted`, because the fault text and the id are both
    // read from it.
    if (auto fault = call_object_fault(posted)) {
        // The call may still name itself in `call`, a JSON text or an object made into one.
        bool const has_text = posted.call.kind == ports::ValueKind::String || posted.call.kind == ports::ValueKind::Object;
        // For any other kind there is no text to search, so the message is dropped.
        auto id = has_text ? find_call_id(posted.call.value) : std::nullopt;
        if (!id)
            return Dropped {};
        return RejectedCall { id_json(*id), {}, trusted ? refused(Refused::InvalidMessage, *fault) : refused(Refused::UntrustedOrigin) };
    }
    ports::CallStrings strings;
    strings.reserve(posted.strings.size());
    for (auto& [name, member] : posted.strings)
        strings.emplace_back(std::move(name), std::move(member.value));
    // `posted` is this function's own copy and outlives the call, so the text can be passed as a
    // view.
    return parse_message(posted.call.value, trusted, std::move(strings));
}

}
