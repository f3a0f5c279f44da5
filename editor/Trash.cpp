/*
 * On Linux and BSD, moves a file into the desktop trash and writes the .trashinfo record that
 * restores it; on other platforms the framework's own move is used. trashFolder picks the root and
 * makePrivateFolder creates it and its files and info folders with owner-only access.
 * moveFileToTrash then reserves a name by creating the record exclusively, and only after that
 * renames the file into files under that same name, trying numbered names on a clash.
 */
#include "editor/Trash.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if JUCE_LINUX || JUCE_BSD
namespace
{
juce::File trashFolder()
{
    // Used only when set and absolute; an empty or relative value falls back to the default under
    // the home folder.
    if (const char* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (dataHome)).getChildFile ("Trash");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
}

/** The trash folders are private to the user. */
bool makePrivateFolder (const juce::File& folder)
{
    // EEXIST lets an existing folder be reused, and isDirectory then rejects a plain file standing
    // on that name.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || errno == EEXIST)
        return folder.isDirectory();

    return false;
}

/** The original path as the .trashinfo record wants it: URL-escaped, slashes kept. */
juce::String escapedPath (const juce::String& path)
{
    juce::String result;
    const char* bytes = path.toRawUTF8();

    // Works on UTF-8 bytes, so a space becomes %20 and a two-byte character such as é becomes
    // %C3%A9.
    for (auto* p = bytes; *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';

        if (plain)
            result << (char) c;
        else
            result << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return result;
}

/** A child by name alone: getChildFile would treat a leading "~" as the home folder. */
juce::File childNamed (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

bool writeAll (int fd, const juce::String& text)
{
    const char* data = text.toRawUTF8();
    auto remaining = text.getNumBytesAsUTF8();

    while (remaining > 0)
    {
        const auto written = ::write (fd, data, remaining);

        // A write cut short by a signal is retried; a zero count counts as failure so the loop
        // cannot spin forever.
        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        remaining -= (size_t) written;
    }

    return true;
}
} // namespace

bool moveFileToTrash (const juce::File& file)
{
    if (!file.exists())
        return true;

    const auto trash = trashFolder();
    const auto files = trash.getChildFile ("files");
    const auto info = trash.getChildFile ("info");

    // mkdir makes one level only, so the trash folder's parent must exist first.
    trash.getParentDirectory().createDirectory();

    if (!(makePrivateFolder (trash) && makePrivateFolder (files) && makePrivateFolder (info)))
        return false;

    const auto record = "[Trash Info]\nPath=" + escapedPath (file.getFullPathName()) +
                        "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";

    for (int attempt = 1; attempt <= 1000; ++attempt)
    {
        // The first try keeps the file's own name; for Dub.tambla the third try is Dub 3.tambla.
        const auto name =
            attempt == 1 ? file.getFileName()
                         : file.getFileNameWithoutExtension() + " " + juce::String (attempt) + file.getFileExtension();
        const auto infoFile = childNamed (info, name + ".trashinfo");

        // The record is created first and exclusively: it reserves the name against other programs.
        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return false;
        }

        const auto target = childNamed (files, name);
        const bool recorded = writeAll (fd, record);
        ::close (fd);

        // The check on the target keeps rename from replacing a file already in the trash under
        // that name.
        if (recorded && !target.exists() &&
            ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;

        // The record goes whenever the file stayed, so no record points at nothing.
        infoFile.deleteFile();

        if (!recorded || !target.exists())
            return false; // not a name clash: another file system, or the record could not be written
    }

    return false;
}

#else

bool moveFileToTrash (const juce::File& file) { return file.moveToTrash(); }

#endif
