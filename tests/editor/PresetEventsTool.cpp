// The editor's preset file handling behind the page tests: the page's "presetSave" and "presetDelete"
// reach the same code as in the editor, on real files under HOME. Reads one {eventId, payload} JSON
// object per line; answers every line with the "presetList" payload the editor would send, on one line
// ("list" only lists).
#include "editor/PresetFiles.h"

#include <iostream>
#include <string>

int main()
{
    for (std::string line; std::getline (std::cin, line);)
    {
        const auto message = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
        const auto eventId = message["eventId"].toString();
        const auto payload = message["payload"];

        if (eventId == "presetSave")
            savePresetFile (payload);
        else if (eventId == "presetDelete")
            deletePresetFile (payload);

        std::cout << juce::JSON::toString (makePresetListPayload(), true).toStdString() << std::endl;
    }

    return 0;
}
