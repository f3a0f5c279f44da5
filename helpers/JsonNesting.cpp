/*
 * Scans the text once, counting depth for brackets outside quoted strings and keeping the greatest
 * depth reached. For example, {"a":[1]} gives 2.
 */
#include "helpers/JsonNesting.h"

int jsonNestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            // A backslash skips the next character, so an escaped quote does not end the string; a
            // trailing backslash ends the scan.
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;

                ++p;
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);
        }
        else if (c == ']' || c == '}')
        {
            // The parser reads one value and ignores whatever follows it.
            if (--depth <= 0)
                break;
        }
    }

    return deepest;
}
