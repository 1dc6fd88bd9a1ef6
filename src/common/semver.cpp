/*
 * Parses a strict semantic version and writes it back as text. The parser takes the text apart
 * from its end: build metadata after the first '+', then the pre-release after the first '-', and
 * what remains must be exactly three numbers. The first rule that is broken ends the parse with an
 * error, so a caller gets a complete version or none.
 */
#include "common/semver.hpp"

#include <limits>

namespace gleam {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One numeric component: digits only, no leading zero unless it is "0", fits in 64 bits.
Result<std::uint64_t> parse_number(std::string_view text, char const* what)
{
    if (text.empty())
        return fail(std::string("empty string, expected a semver version: missing ") + what + " version number");
    // "0" passes because of the size test; "01" and "00" do not.
    if (text.size() > 1 && text[0] == '0')
        return fail(std::string("invalid leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return fail(std::string("unexpected character '") + c + "' while parsing " + what + " version number");
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. The maximum is
        // 18446744073709551615: after 1844674407370955161 a digit 5 still fits, while a 6 lowers
        // the limit to 1844674407370955160 and fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return fail(std::string("value of ") + what + " version number exceeds u64::MAX");
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones in a pre-release may not
// have leading zeros.
Result<std::string> parse_identifiers(std::string_view text, bool pre_release)
{
    char const* what = pre_release ? "pre-release identifier" : "build metadata";
    std::size_t start = 0;
    for (;;) {
        auto const dot = text.find('.', start);
        auto const part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Also catches a leading, doubled or trailing dot: for "rc." the second round starts at
        // the end of the text and finds an empty part.
        if (part.empty())
            return fail(std::string("empty identifier segment in ") + what);
        bool numeric = true;
        for (char c : part) {
            if (!is_identifier_char(c))
                return fail(std::string("unexpected character '") + c + "' while parsing " + what);
            numeric = numeric && is_digit(c);
        }
        if (pre_release && numeric && part.size() > 1 && part[0] == '0')
            return fail("invalid leading zero in pre-release identifier");
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return std::string(text);
}

}

Result<SemVer> SemVer::parse(std::string_view text)
{
    if (text.empty())
        return fail("empty string, expected a semver version");

    SemVer version;
    // The '+' has to be looked for before the '-', because build metadata may hold hyphens:
    // "1.0.0+a-b" has the build "a-b" and no pre-release.
    auto const plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build)
            return tl::unexpected(build.error());
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first hyphen ends the numbers; later ones belong to the pre-release, so "1.0.0-a-b"
    // gives "a-b".
    auto const dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre)
            return tl::unexpected(pre.error());
        version.pre = std::move(*pre);
        text = text.substr(0, dash);
    }

    std::uint64_t* parts[] = { &version.major, &version.minor, &version.patch };
    char const* names[] = { "major", "minor", "patch" };
    for (int i = 0; i < 3; ++i) {
        auto const dot = i < 2 ? text.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos)
            return fail(std::string("unexpected end of input while parsing ") + names[i + 1] + " version number");
        auto number = parse_number(text.substr(0, dot), names[i]);
        if (!number)
            return tl::unexpected(number.error());
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

// Gives back the text that `parse` accepted: an empty `pre` or `build` can only mean the part was
// absent, since `parse` refuses an empty one after its separator.
std::string to_string(SemVer const& version)
{
    auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (!version.pre.empty())
        text += "-" + version.pre;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

}
