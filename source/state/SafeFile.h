#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// Files the plug-in and its tools read and write: a file is read only when it is
// a regular file, opened so that a FIFO or a device can never block. A file is
// written to a private temporary beside its target, read back, and put in place
// only when every byte is down; never over anything but a regular file, never
// over one the user may not write, and the replaced file keeps its identity
// (links, owner, mode, attributes). Paths given as std::string are bytes,
// used exactly as given.
namespace SafeFile
{
enum class Refusal
{
    none,
    missing,
    notRegular,
    tooLarge,
    unreadable
};

struct Contents
{
    juce::MemoryBlock bytes;
    Refusal refusal = Refusal::none;
};

// The whole file, if it is a regular file of at most maxBytes.
Contents read (const juce::File& file, size_t maxBytes);

#if ! JUCE_WINDOWS
// A read-only descriptor of a regular file, opened without blocking; -1 with the
// reason otherwise.
int openRegularFile (const juce::File& file, Refusal& refusal);

int openRegularFile (const std::string& path, Refusal& refusal);

// The file a path names, links followed, as device and inode; for a file not
// there yet, its folder's and its name. Two paths naming the same file compare
// equal however they are spelled.
struct Identity
{
    juce::uint64 device = 0, inode = 0;
    std::string name; // empty for an existing file

    bool operator== (const Identity& other) const
    {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

// False when neither the file nor its folder can be found.
bool identify (const std::string& path, Identity& identity);
bool identify (int descriptor, Identity& identity);
#endif

// Why a file cannot be replaced: it exists and is not a regular file, or a link
// to nothing, or the user may not write it or its folder; empty when it can.
juce::String refusalToReplace (const juce::File& target);
juce::String refusalToReplace (const std::string& path);

// A new version of a file, written to a temporary file in the target's folder:
// an unnamed one where the file system makes them, so that nothing is left
// even when the process is killed, else one made readable by its owner only.
// A link is followed, so the link stays and its target gets the new version.
// Destroyed before commit(), it removes the temporary file.
class Replacement
{
public:
    explicit Replacement (const juce::File& target);
    explicit Replacement (const std::string& path);
    ~Replacement();

    // Why no temporary file could be made; empty when it is open.
    const juce::String& refusal() const noexcept { return openRefusal; }

    bool write (const void* data, size_t size);

#if ! JUCE_WINDOWS
    // The temporary file's descriptor, open for reading and writing. Bytes
    // written through it are checked by whoever wrote them; those written
    // through write() are read back here.
    int descriptor() noexcept;
#endif

    // Flushes the temporary file to disk, reads it back, and puts it in place:
    // copied into the target when that has other links, another owner or
    // extended attributes, else renamed over it with the target's mode and
    // group. Returns why that failed (the old file is left as it was and
    // nothing is left behind), empty on success.
    juce::String commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    juce::String openRefusal;

    JUCE_DECLARE_NON_COPYABLE (Replacement)
};

// For command-line tools: an interrupt, hang-up, quit or termination signal
// removes the temporary files of the replacements in progress, then ends the
// process as the signal would have. A closed pipe and the file size limit
// make the write that meets them fail instead of ending the process.
void removeTemporaryFilesOnSignals();

// Removes the temporary files of the replacements in progress; safe to call
// from a signal handler.
void removeTemporaryFiles() noexcept;
} // namespace SafeFile
