/*
 * Finds the integer "id" of a JSON object that may be broken further on. `find_call_id` walks the
 * top-level members in order with a `Scanner`, a cursor that only moves forward over the borrowed
 * text, and gives up at the first step that fails. Nothing is copied or unescaped, so an id is
 * found only if the text before it has the expected shape.
 */
#include "bridge/call_id.hpp"

#include <charconv>

namespace gleam::bridge {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    {
    }

    void skip_space()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    bool take(char c)
    {
        // The space stays skipped even when the character does not match; the character itself is
        // left for the next step.
        skip_space();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    char peek()
    {
        skip_space();
        // A zero character stands for the end of the text, and matches none of the characters that
        // callers look for.
        return m_at < m_text.size() ? m_text[m_at] : '\0';
    }

    // A string's raw content, escapes left as they are.
    std::optional<std::string_view> string()
    {
        if (!take('"'))
            return std::nullopt;
        std::size_t const start = m_at;
        while (m_at < m_text.size()) {
            char const c = m_text[m_at];
            if (c == '\\') {
                // Steps over the escaped character too, so that \" does not end the string. After
                // a final backslash the cursor lies past the end; the loop then stops and the
                // string counts as unclosed.
                m_at += 2;
                continue;
            }
            // The length is taken before the cursor moves past the closing quote.
            if (c == '"')
                return m_text.substr(start, m_at++ - start);
            ++m_at;
        }
        return std::nullopt;
    }

    // One value of any kind, up to the ',' or '}' that ends it at this level.
    bool skip_value()
    {
        skip_space();
        int depth = 0;
        while (m_at < m_text.size()) {
            char const c = m_text[m_at];
            if (c == '"') {
                // Strings are passed over whole, so brackets and commas inside them do not count.
                if (!string())
                    return false;
                continue;
            }
            // The ending character is not consumed; the caller takes it. In [1,2],"id" the first
            // comma lies at depth 1 and is passed over, the second ends the value.
            if (depth == 0 && (c == ',' || c == '}'))
                return true;
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                // Kinds of bracket are not matched against each other, only counted. A "]" at
                // depth 0 closes nothing and fails.
                if (--depth < 0)
                    return false;
            }
            ++m_at;
        }
        return false;
    }

    std::optional<CallId> integer()
    {
        skip_space();
        std::size_t end = m_at;
        if (end < m_text.size() && m_text[end] == '-')
            ++end;
        while (end < m_text.size() && m_text[end] >= '0' && m_text[end] <= '9')
            ++end;
        std::string_view const digits = m_text.substr(m_at, end - m_at);
        m_at = end;
        char const next = peek();
        // The number must be followed by "," or "}". This refuses 1.5 and 1e3, and also a number
        // at the very end of the text, which may have been cut short.
        if (digits.empty() || (next != ',' && next != '}'))
            return std::nullopt;
        // JSON allows no leading zeros; "-0" is an integer like any other.
        std::size_t const first = digits[0] == '-' ? 1 : 0;
        if (digits.size() == first || (digits[first] == '0' && digits.size() > first + 1))
            return std::nullopt;
        if (first == 1) {
            std::int64_t value = 0;
            auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error != std::errc() || p != digits.data() + digits.size())
                return std::nullopt;
            return CallId(value);
        }
        std::uint64_t value = 0;
        auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || p != digits.data() + digits.size())
            return std::nullopt;
        // The signed form is used whenever the value fits: 9223372036854775807 is signed,
        // 9223372036854775808 unsigned. Anything above 64 bits has already failed.
        if (value <= std::uint64_t(INT64_MAX))
            return CallId(std::int64_t(value));
        return CallId(value);
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

}

std::optional<CallId> find_call_id(std::string_view text)
{
    Scanner scan(text);
    if (!scan.take('{'))
        return std::nullopt;
    if (scan.peek() == '}')
        return std::nullopt;
    for (;;) {
        auto key = scan.string();
        if (!key || !scan.take(':'))
            return std::nullopt;
        // Compared in raw form, so a key spelled with escapes does not match. The first "id"
        // decides, even when its value is no integer. For {"cmd":"x","id":7,"args": the result is
        // 7, although the object never closes.
        if (*key == "id")
            return scan.integer();
        if (!scan.skip_value())
            return std::nullopt;
        if (!scan.take(','))
            return std::nullopt;
    }
}

}
