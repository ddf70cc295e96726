/*
 * Reads and replaces stored files. On POSIX systems read opens only regular files, checks the type
 * both before and after opening, and reads at most one byte past the limit so that a file that has
 * grown is caught. Replacement writes to a new temporary file beside the resolved target, and
 * commit syncs that file and renames it over the target. Each temporary path is kept in a fixed
 * slot table, so the handler that removeTemporaryFilesOnSignals installs can unlink unfinished
 * files. On Windows the same interface uses the framework's file streams and TemporaryFile.
 */
#include "StoredFile.h"

#if ! JUCE_WINDOWS
 #include <atomic>
 #include <cerrno>
 #include <climits>
 #include <csignal>
 #include <cstring>
 #include <fcntl.h>
 #include <string>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace StoredFile
{
#if ! JUCE_WINDOWS
namespace
{
juce::String describeError (int error)
{
    // The strerror text for an error number, used as the reason that Replacement returns.
    return juce::String::fromUTF8 (std::strerror (error));
}

// Used for refusals; the caller has already followed any link, so a link itself is never described
// here.
juce::String describeKind (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";

    if (S_ISCHR (mode))
        return "a character device";

    if (S_ISBLK (mode))
        return "a block device";

    if (S_ISFIFO (mode))
        return "a FIFO";

    if (S_ISSOCK (mode))
        return "a socket";

    return "something else";
}

// The temporary files being written, for the signal handler: it may only read
// fixed memory and lock-free atomics, so each path lives in a slot of its own.
struct PendingFile
{
    // claimed reserves the slot for one writer, and armed, set only after the path is copied,
    // tells the handler that the path is complete and may be unlinked.
    std::atomic<bool> claimed { false };
    std::atomic<bool> armed { false };
    char path[PATH_MAX] {};
};

// With four slots, a fifth replacement running at the same time gets no slot, and its temporary
// file is not removed on a signal.
PendingFile pendingFiles[4];
// The handler reads these flags, and only lock-free atomics may be used from a signal handler.
static_assert (std::atomic<bool>::is_always_lock_free);

int claimPendingSlot (const std::string& path)
{
    // A path that cannot fit with its terminator gets no slot (-1), just as when the table is
    // full.
    if (path.size() >= PATH_MAX)
        return -1;

    for (int i = 0; i < (int) std::size (pendingFiles); ++i)
    {
        auto expected = false;

        // The compare-exchange lets writers on different threads claim distinct slots without a
        // lock.
        if (pendingFiles[i].claimed.compare_exchange_strong (expected, true))
        {
            std::memcpy (pendingFiles[i].path, path.c_str(), path.size() + 1);
            // Stored after the memcpy, so the handler never unlinks a half-copied path.
            pendingFiles[i].armed.store (true);
            return i;
        }
    }

    return -1;
}

void releasePendingSlot (int slot)
{
    if (slot < 0)
        return;

    // Disarmed before the slot is freed, so a new claimant copies its path only while the handler
    // already sees the slot unarmed.
    pendingFiles[slot].armed.store (false);
    pendingFiles[slot].claimed.store (false);
}

void removePendingFilesAndStop (int signalNumber)
{
    // Uses only atomic loads and unlink, one of the calls POSIX permits in a signal handler.
    removeTemporaryFiles();

    // Ends as the signal would have, so the caller sees the interruption.
    std::signal (signalNumber, SIG_DFL);
    // With the default disposition restored, raising the signal again ends the process as if no
    // handler had run, and the exit status shows the signal.
    std::raise (signalNumber);
}

// The path that a write to `path` lands on: the path itself, or the file a link
// leads to. Empty, with the reason, when that is no regular file.
std::string resolveWriteTarget (const std::string& path, juce::String& refusal)
{
    struct stat status {};

    // lstat does not follow links, so a link is seen as a link; any failure, not only a missing
    // file, returns the path as given.
    if (::lstat (path.c_str(), &status) != 0)
        return path; // a new file, or a folder that fails when the file is made

    auto resolved = path;

    if (S_ISLNK (status.st_mode))
    {
        // realpath follows the whole chain of links and returns a malloc'd absolute path, which is
        // freed on both branches.
        char* real = ::realpath (path.c_str(), nullptr);

        if (real == nullptr || ::stat (real, &status) != 0)
        {
            std::free (real);
            refusal = "it is a link to a file that does not exist";
            return {};
        }

        resolved = real;
        std::free (real);
    }

    // A link to a folder or a device is refused too, because the type checked is that of the file
    // the link leads to.
    if (! S_ISREG (status.st_mode))
    {
        refusal = "it exists and is " + describeKind (status.st_mode) + ", not a regular file; it is left as it is";
        return {};
    }

    return resolved;
}

std::string folderOf (const std::string& path)
{
    // Example: "/a/b.xml" gives "/a", "/b.xml" gives "/", and "b.xml" gives ".".
    const auto slash = path.rfind ('/');

    if (slash == std::string::npos)
        return ".";

    return slash == 0 ? "/" : path.substr (0, slash);
}

// A new file of a short name beside the target, so that a target named up to
// the file system's limit still has room for it. Made with the usual
// permissions (the process's umask applies), or a replaced file's own.
int createTemporaryFile (const std::string& target, std::string& temporaryPath)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    juce::Random random;
    const auto folder = folderOf (target);

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = ".crv-";

        for (int i = 0; i < 6; ++i)
            name += letters[random.nextInt ((int) sizeof (letters) - 1)];

        temporaryPath = folder + "/" + name;
        // O_EXCL makes the open fail on a name that already exists, so each attempt either creates
        // a new file or moves on to another random name.
        const auto descriptor = ::open (temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        // Any error other than a name clash, such as a missing folder or no permission, ends the
        // search at once with errno set by open.
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }

    // All 100 names clashed.
    errno = EEXIST;
    return -1;
}

bool writeAll (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);

        // A write interrupted before it wrote anything is retried; a partial write advances data
        // and loops for the rest.
        if (written < 0 && errno == EINTR)
            continue;

        // A write of zero bytes counts as a failure, so the loop cannot spin without making
        // progress.
        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}
} // namespace

int openRegularFile (const juce::File& file, Refusal& refusal)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat status {};

    // Checked before opening, so that no device is ever opened, and again
    // after, on what was opened.
    if (::stat (path.c_str(), &status) != 0)
    {
        // ENOTDIR means a component of the path is not a folder, and it counts as missing, like
        // ENOENT.
        refusal = errno == ENOENT || errno == ENOTDIR ? Refusal::missing : Refusal::unreadable;
        return -1;
    }

    if (! S_ISREG (status.st_mode))
    {
        refusal = Refusal::notRegular;
        return -1;
    }

    // O_NONBLOCK stops the open from blocking if a FIFO replaced the file after stat, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
    {
        refusal = errno == ENOENT ? Refusal::missing : Refusal::unreadable;
        return -1;
    }

    // fstat checks the object actually opened, which can differ from what stat saw if the path
    // changed in between.
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        refusal = Refusal::notRegular;
        return -1;
    }

    refusal = Refusal::none;
    return descriptor;
}

bool isOpenAs (const juce::File& file, int descriptor)
{
    // The same device and inode means the name still refers to the opened file; the result is
    // false if either stat fails.
    struct stat opened {}, named {};
    return ::fstat (descriptor, &opened) == 0 && ::stat (file.getFullPathName().toRawUTF8(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Contents read (const juce::File& file, size_t maxBytes)
{
    Contents contents;
    const auto descriptor = openRegularFile (file, contents.refusal);

    if (descriptor < 0)
        return contents;

    struct stat status {};

    // A file already over the limit is refused before anything is read.
    if (::fstat (descriptor, &status) != 0 || (juce::uint64) status.st_size > maxBytes)
    {
        ::close (descriptor);
        contents.refusal = Refusal::tooLarge;
        return contents;
    }

    // One byte more than allowed is asked for, to see a file that has grown.
    contents.bytes.setSize (maxBytes + 1);
    size_t size = 0;

    while (size <= maxBytes)
    {
        // Asks at most for what remains of maxBytes + 1 bytes in total; short reads loop.
        const auto got = ::read (descriptor, static_cast<char*> (contents.bytes.getData()) + size, maxBytes + 1 - size);

        if (got < 0 && errno == EINTR)
            continue;

        // A read error sets unreadable, and the check below then ends the loop.
        if (got < 0)
            contents.refusal = Refusal::unreadable;

        if (got <= 0)
            break;

        size += (size_t) got;
    }

    ::close (descriptor);

    // Example: with maxBytes 1024, a file that grew to 1025 bytes after fstat fills the extra byte
    // and is refused as too large.
    if (contents.refusal == Refusal::none && size > maxBytes)
        contents.refusal = Refusal::tooLarge;

    // Any refusal leaves no bytes, so bytes are returned only together with Refusal::none.
    contents.bytes.setSize (contents.refusal == Refusal::none ? size : 0);
    return contents;
}

juce::String refusalToReplace (const juce::File& target)
{
    juce::String refusal;
    // The resolved path is discarded; only the reason is wanted here.
    resolveWriteTarget (target.getFullPathName().toStdString(), refusal);
    return refusal;
}

struct Replacement::Impl
{
    std::string target;
    std::string temporaryPath;
    int descriptor = -1;
    int pendingSlot = -1;
    juce::String failure;

    // Closes the descriptor, unlinks a temporary file that was never renamed and frees its signal
    // slot; a successful commit clears the path first, so the renamed file stays.
    ~Impl()
    {
        if (descriptor >= 0)
            ::close (descriptor);

        if (! temporaryPath.empty())
            ::unlink (temporaryPath.c_str());

        releasePendingSlot (pendingSlot);
    }
};

Replacement::Replacement (const juce::File& target)
{
    auto resolved = resolveWriteTarget (target.getFullPathName().toStdString(), openRefusal);

    // A refusal leaves impl null, so write returns false and commit returns openRefusal.
    if (openRefusal.isNotEmpty())
        return;

    std::string temporaryPath;
    // The temporary file sits in the resolved target's folder, so the later rename stays within
    // one file system.
    const auto descriptor = createTemporaryFile (resolved, temporaryPath);

    if (descriptor < 0)
    {
        openRefusal = describeError (errno);
        return;
    }

    impl = std::make_unique<Impl>();
    impl->target = std::move (resolved);
    impl->temporaryPath = temporaryPath;
    impl->descriptor = descriptor;
    // May be -1 when every slot is taken; the write goes ahead without cleanup on signals.
    impl->pendingSlot = claimPendingSlot (temporaryPath);

    // Copies an existing target's permission bits, including the set-id and sticky bits, onto the
    // new file; a new target keeps 0666 less the umask from creation.
    if (struct stat existing {}; ::stat (impl->target.c_str(), &existing) == 0)
        ::fchmod (descriptor, existing.st_mode & 07777);
}

Replacement::~Replacement() = default;

int Replacement::descriptor() const noexcept
{
    return impl != nullptr ? impl->descriptor : -1;
}

bool Replacement::write (const void* data, size_t size)
{
    if (impl == nullptr || impl->failure.isNotEmpty())
        return false;

    // After the first failure every later write returns false at once, and commit reports that
    // first error.
    if (! writeAll (impl->descriptor, static_cast<const char*> (data), size))
        impl->failure = describeError (errno);

    return impl->failure.isEmpty();
}

juce::String Replacement::commit()
{
    if (impl == nullptr)
        return openRefusal;

    if (impl->failure.isNotEmpty())
        return impl->failure;

    // errno is taken right after fsync because close may overwrite it; the error reported is
    // close's when fsync succeeded and fsync's otherwise.
    const auto synced = ::fsync (impl->descriptor) == 0;
    auto error = errno;
    const auto closed = ::close (impl->descriptor) == 0;
    error = synced ? errno : error;
    impl->descriptor = -1;

    // The descriptor is already -1, so the destructor does not close it again, though it still
    // unlinks the temporary file.
    if (! (synced && closed))
        return impl->failure = describeError (error);

    // The target may have changed while the file was written.
    juce::String refusal;
    // The target is checked again, so a folder or device put in its place meanwhile is refused
    // rather than replaced.
    resolveWriteTarget (impl->target, refusal);

    if (refusal.isNotEmpty())
        return impl->failure = refusal;

    // rename replaces the target in one step, so readers see either the old file or the complete
    // new one.
    if (::rename (impl->temporaryPath.c_str(), impl->target.c_str()) != 0)
        return impl->failure = describeError (errno);

    // Cleared so that the destructor does not unlink this path, which now names the target.
    impl->temporaryPath.clear();
    releasePendingSlot (impl->pendingSlot);
    impl->pendingSlot = -1;
    return {};
}

void removeTemporaryFiles() noexcept
{
    // Unlinks the path of each armed slot; the signal handler calls this, and ordinary code may
    // call it too.
    for (auto& pending : pendingFiles)
        if (pending.armed.load())
            ::unlink (pending.path);
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action {};
    // sa_flags stays zero from value-initialisation, and the empty mask adds no further signals to
    // block while the handler runs.
    action.sa_handler = removePendingFilesAndStop;
    sigemptyset (&action.sa_mask);

    // Replaces any handler set earlier for these four signals; the previous action is not kept.
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        ::sigaction (signalNumber, &action, nullptr);
}

#else

// Windows: a regular file is one that is neither a folder nor a device name,
// and replacing goes through the framework's temporary file.
Contents read (const juce::File& file, size_t maxBytes)
{
    Contents contents;

    // As on POSIX, the size is checked first, and then at most one byte past the limit is read so
    // that a file that has grown is caught.
    if (! file.existsAsFile())
    {
        contents.refusal = Refusal::missing;
        return contents;
    }

    if (file.getSize() > (juce::int64) maxBytes)
    {
        contents.refusal = Refusal::tooLarge;
        return contents;
    }

    juce::FileInputStream in (file);

    if (! in.openedOk())
        contents.refusal = Refusal::unreadable;
    else if (in.readIntoMemoryBlock (contents.bytes, (juce::pointer_sized_int) maxBytes + 1) > maxBytes)
        contents.refusal = Refusal::tooLarge;

    if (contents.refusal != Refusal::none)
        contents.bytes.reset();

    return contents;
}

juce::String refusalToReplace (const juce::File& target)
{
    // Only a folder is refused here; any other existing path is left for the stream to open or
    // fail on.
    return target.isDirectory() ? "it exists and is a folder, not a regular file; it is left as it is" : juce::String();
}

struct Replacement::Impl
{
    // The TemporaryFile is placed beside the target, and the stream writes to it.
    explicit Impl (const juce::File& target)
        : temporary (target), stream (std::make_unique<juce::FileOutputStream> (temporary.getFile())) {}

    juce::TemporaryFile temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool failed = false;
};

Replacement::Replacement (const juce::File& target)
{
    openRefusal = refusalToReplace (target);

    if (openRefusal.isNotEmpty())
        return;

    impl = std::make_unique<Impl> (target);

    // A stream that fails to open keeps impl but sets openRefusal, which commit returns before it
    // touches the stream.
    if (! impl->stream->openedOk())
        openRefusal = impl->stream->getStatus().getErrorMessage();
}

Replacement::~Replacement() = default;

bool Replacement::write (const void* data, size_t size)
{
    if (impl == nullptr || impl->failed)
        return false;

    impl->failed = ! impl->stream->write (data, size);
    return ! impl->failed;
}

juce::String Replacement::commit()
{
    if (openRefusal.isNotEmpty())
        return openRefusal;

    impl->stream->flush();
    const auto written = ! impl->failed && impl->stream->getStatus().wasOk();
    impl->stream.reset(); // closed, so that the file can be moved

    // A failed write or a bad stream status skips the replacement; the TemporaryFile destructor
    // then deletes the temporary file.
    if (! written)
        return "it could not be written";

    return impl->temporary.overwriteTargetFileWithTemporary() ? juce::String() : "it could not be replaced";
}

// Windows has no cleanup on signals, so both of these do nothing.
void removeTemporaryFilesOnSignals() {}
void removeTemporaryFiles() noexcept {}

#endif
} // namespace StoredFile
