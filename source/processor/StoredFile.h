#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Files the plug-in and its tools read and write: a file is read only when it is
// a regular file, opened so that a FIFO or a device can never block; a file is
// written beside its target and moved into place only when every byte is down,
// and never over anything but a regular file.
namespace StoredFile
{
enum class Refusal { none, missing, notRegular, tooLarge, unreadable };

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

// Whether the file (a link followed) is the one open as the descriptor.
bool isOpenAs (const juce::File& file, int descriptor);
#endif

// Why a file cannot be replaced: it exists and is not a regular file, or a link
// to nothing; empty when it can.
juce::String refusalToReplace (const juce::File& target);

// A new version of a file, written to a temporary file in the target's folder.
// A link is followed, so the link stays and its target gets the new version.
// Destroyed before commit(), it removes the temporary file.
class Replacement
{
public:
    explicit Replacement (const juce::File& target);
    ~Replacement();

    // Why no temporary file could be made; empty when it is open.
    const juce::String& refusal() const noexcept { return openRefusal; }

    bool write (const void* data, size_t size);

#if ! JUCE_WINDOWS
    // The temporary file's descriptor, open for reading and writing.
    int descriptor() const noexcept;
#endif

    // Flushes and closes the temporary file and renames it onto the target.
    // Returns why that failed (nothing is left behind then), empty on success.
    juce::String commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    juce::String openRefusal;

    JUCE_DECLARE_NON_COPYABLE (Replacement)
};

// For command-line tools: an interrupt, hang-up, quit or termination signal
// removes the temporary files of the replacements in progress, then ends the
// process as the signal would have.
void removeTemporaryFilesOnSignals();

// Removes the temporary files of the replacements in progress; safe to call
// from a signal handler.
void removeTemporaryFiles() noexcept;
} // namespace StoredFile
