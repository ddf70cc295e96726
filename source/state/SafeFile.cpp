#include "SafeFile.h"

#if ! JUCE_WINDOWS
 #include <atomic>
 #include <cerrno>
 #include <climits>
 #include <csignal>
 #include <cstring>
 #include <fcntl.h>
 #include <cstdio>
 #include <string>
 #include <sys/stat.h>
 #include <sys/xattr.h>
 #include <unistd.h>
 #include <utility>
 #include <vector>
#endif

namespace SafeFile
{
#if ! JUCE_WINDOWS
namespace
{
juce::String describeError (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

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

// The temporary files that have a name, for the signal handler: it may only
// read fixed memory and lock-free atomics, so each path lives in a slot of its own.
struct PendingFile
{
    std::atomic<bool> claimed { false };
    std::atomic<bool> armed { false };
    char path[PATH_MAX] {};
};

PendingFile pendingFiles[4];
static_assert (std::atomic<bool>::is_always_lock_free);

int claimPendingSlot (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;

    for (int i = 0; i < (int) std::size (pendingFiles); ++i)
    {
        auto expected = false;

        if (pendingFiles[i].claimed.compare_exchange_strong (expected, true))
        {
            std::memcpy (pendingFiles[i].path, path.c_str(), path.size() + 1);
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

    pendingFiles[slot].armed.store (false);
    pendingFiles[slot].claimed.store (false);
}

void removePendingFilesAndStop (int signalNumber)
{
    removeTemporaryFiles();

    // Ends as the signal would have, so the caller sees the interruption.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');

    if (slash == std::string::npos)
        return ".";

    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// Whether the user may write the path, as the kernel would judge an open for
// writing by this process (root may write anything on a writable file system).
juce::String refusalToWriteAt (const std::string& path, int accessMode)
{
    if (::faccessat (AT_FDCWD, path.c_str(), accessMode, AT_EACCESS) == 0)
        return {};

    return errno == EACCES || errno == EPERM ? juce::String ("permission denied") : describeError (errno);
}

// The path that a write to `path` lands on: the path itself, or the file a link
// leads to. Empty, with the reason, when that is no regular file or the user
// may not write it or the folder that holds its temporary file.
std::string resolveWriteTarget (const std::string& path, juce::String& refusal)
{
    struct stat status = {};
    auto resolved = path;

    if (::lstat (path.c_str(), &status) == 0)
    {
        if (S_ISLNK (status.st_mode))
        {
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

        if (! S_ISREG (status.st_mode))
        {
            refusal = "it exists and is " + describeKind (status.st_mode) + ", not a regular file; it is left as it is";
            return {};
        }

        if (refusal = refusalToWriteAt (resolved, W_OK); refusal.isNotEmpty())
            return {};
    }

    // The temporary file is made in the folder; a missing folder fails there.
    if (struct stat folder {}; ::stat (folderOf (resolved).c_str(), &folder) == 0)
        if (const auto folderRefusal = refusalToWriteAt (folderOf (resolved), W_OK | X_OK); folderRefusal.isNotEmpty())
        {
            refusal = folderRefusal + " (its folder)";
            return {};
        }

    return resolved;
}

// A free name of the form .crv-XXXXXX beside the target, short so that a target
// named up to the file system's limit still has room for it.
template <typename MakeAt>
int makeTemporaryName (const std::string& target, std::string& temporaryPath, MakeAt&& makeAt)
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
        const auto result = makeAt (temporaryPath);

        if (result >= 0 || errno != EEXIST)
            return result;
    }

    errno = EEXIST;
    return -1;
}

// A temporary file in the target's folder that nobody else can read from its
// first byte: an unnamed one where the file system makes them (temporaryPath
// stays empty), else a named one of mode 0600.
int createTemporaryFile (const std::string& target, std::string& temporaryPath)
{
    const auto unnamed = ::open (folderOf (target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return unnamed;

    return makeTemporaryName (target, temporaryPath, [] (const std::string& path) { return ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
}

bool writeAll (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

// A running FNV-1a digest, to compare what was written with what reads back.
struct Digest
{
    void add (const char* data, size_t size) noexcept
    {
        for (size_t i = 0; i < size; ++i)
            value = (value ^ (unsigned char) data[i]) * 0x100000001b3ULL;

        length += size;
    }

    bool operator== (const Digest& other) const noexcept { return value == other.value && length == other.length; }
    bool operator!= (const Digest& other) const noexcept { return ! (*this == other); }

    juce::uint64 value = 0xcbf29ce484222325ULL;
    juce::uint64 length = 0;
};

// Reads a file from its start to its end, a chunk at a time, handing each to
// use, which returns false to stop; false with errno on failure.
template <typename UseChunk>
bool readFromStart (int descriptor, UseChunk&& use)
{
    if (::lseek (descriptor, 0, SEEK_SET) != 0)
        return false;

    std::vector<char> chunk (1 << 16);

    for (;;)
    {
        const auto got = ::read (descriptor, chunk.data(), chunk.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return false;

        if (got == 0)
            return true;

        if (! use (chunk.data(), (size_t) got))
            return false;
    }
}

// Reads a file from its start to its end; false with errno on failure.
bool digestOf (int descriptor, Digest& digest)
{
    return readFromStart (descriptor, [&digest] (const char* data, size_t size) {
        digest.add (data, size);
        return true;
    });
}

// Copies the whole of one file over the start of another and cuts it there.
bool copyContents (int from, int to, Digest& copied)
{
    const auto copyChunk = [to, &copied] (const char* data, size_t size) {
        if (! writeAll (to, data, size))
            return false;

        copied.add (data, size);
        return true;
    };

    return ::lseek (to, 0, SEEK_SET) == 0 && readFromStart (from, copyChunk) && ::ftruncate (to, (off_t) copied.length) == 0;
}

// The mode that a new file gets from this process: 0666 less the umask, read
// without changing it (changing it would race with other threads).
mode_t newFileMode()
{
    mode_t mask = 022;

    if (auto* status = std::fopen ("/proc/self/status", "re"))
    {
        char line[256];

        while (std::fgets (line, sizeof (line), status) != nullptr)
            if (std::strncmp (line, "Umask:", 6) == 0)
                mask = (mode_t) std::strtoul (line + 6, nullptr, 8);

        std::fclose (status);
    }

    return 0666 & ~mask;
}

// Whether a file carries extended attributes (ACLs among them) beyond the
// security labels that a file system may give every file, and that a new file
// in the same folder gets alike.
bool hasExtendedAttributes (const std::string& path)
{
    const auto size = ::listxattr (path.c_str(), nullptr, 0);

    if (size <= 0)
        return false;

    std::vector<char> names ((size_t) size + 1);
    const auto got = ::listxattr (path.c_str(), names.data(), names.size());

    if (got < 0)
        return true; // grown meanwhile: some there are

    for (ssize_t at = 0; at < got; at += (ssize_t) std::strlen (names.data() + at) + 1)
        if (std::strncmp (names.data() + at, "security.", 9) != 0)
            return true;

    return false;
}

// A target whose identity a rename would change: other names link to it,
// someone else owns it, or it carries extended attributes.
bool mustBeCopiedInPlace (const std::string& target, const struct stat& status)
{
    return status.st_nlink > 1 || status.st_uid != ::geteuid() || hasExtendedAttributes (target);
}

bool isSameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

int openRegularFile (const std::string& path, Refusal& refusal)
{
    struct stat status = {};

    // Checked before opening, so that no device is ever opened, and again
    // after, on what was opened.
    if (::stat (path.c_str(), &status) != 0)
    {
        refusal = errno == ENOENT || errno == ENOTDIR ? Refusal::missing : Refusal::unreadable;
        return -1;
    }

    if (! S_ISREG (status.st_mode))
    {
        refusal = Refusal::notRegular;
        return -1;
    }

    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
    {
        refusal = errno == ENOENT ? Refusal::missing : Refusal::unreadable;
        return -1;
    }

    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        refusal = Refusal::notRegular;
        return -1;
    }

    refusal = Refusal::none;
    return descriptor;
}

int openRegularFile (const juce::File& file, Refusal& refusal)
{
    return openRegularFile (file.getFullPathName().toStdString(), refusal);
}

bool identify (const std::string& path, Identity& identity)
{
    struct stat status = {};

    if (::stat (path.c_str(), &status) == 0)
    {
        identity = { (juce::uint64) status.st_dev, (juce::uint64) status.st_ino, {} };
        return true;
    }

    if (::stat (folderOf (path).c_str(), &status) != 0)
        return false;

    identity = { (juce::uint64) status.st_dev, (juce::uint64) status.st_ino, nameOf (path) };
    return true;
}

bool identify (int descriptor, Identity& identity)
{
    struct stat status = {};

    if (::fstat (descriptor, &status) != 0)
        return false;

    identity = { (juce::uint64) status.st_dev, (juce::uint64) status.st_ino, {} };
    return true;
}

Contents read (const juce::File& file, size_t maxBytes)
{
    Contents contents;
    const auto descriptor = openRegularFile (file, contents.refusal);

    if (descriptor < 0)
        return contents;

    struct stat status = {};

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
        const auto got = ::read (descriptor, static_cast<char*> (contents.bytes.getData()) + size, maxBytes + 1 - size);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            contents.refusal = Refusal::unreadable;

        if (got <= 0)
            break;

        size += (size_t) got;
    }

    ::close (descriptor);

    if (contents.refusal == Refusal::none && size > maxBytes)
        contents.refusal = Refusal::tooLarge;

    contents.bytes.setSize (contents.refusal == Refusal::none ? size : 0);
    return contents;
}

juce::String refusalToReplace (const std::string& path)
{
    juce::String refusal;
    resolveWriteTarget (path, refusal);
    return refusal;
}

juce::String refusalToReplace (const juce::File& target)
{
    return refusalToReplace (target.getFullPathName().toStdString());
}

struct Replacement::Impl
{
    std::string target;
    std::string temporaryPath; // empty while the temporary file has no name
    int descriptor = -1;
    int pendingSlot = -1;
    Digest written;
    bool writtenElsewhere = false; // through the descriptor, not write()
    juce::String failure;

    ~Impl()
    {
        if (descriptor >= 0)
            ::close (descriptor);

        removeName();
    }

    void nameTemporary (std::string path)
    {
        temporaryPath = std::move (path);
        pendingSlot = claimPendingSlot (temporaryPath);
    }

    void removeName()
    {
        if (! temporaryPath.empty())
            ::unlink (temporaryPath.c_str());

        temporaryPath.clear();
        releasePendingSlot (pendingSlot);
        pendingSlot = -1;
    }

    juce::String fail (const juce::String& reason) { return failure = reason; }
    juce::String failWithError (const juce::String& what) { return fail (what + ": " + describeError (errno)); }

    juce::String readBack();
    juce::String copyInto (const struct stat& status);
    juce::String renameOnto (const struct stat* status);
};

juce::String Replacement::Impl::readBack()
{
    // What was written through the descriptor is read back by its writer.
    if (writtenElsewhere)
        return {};

    Digest reread;

    if (! digestOf (descriptor, reread))
        return failWithError ("it cannot be read back");

    if (reread != written)
        return fail ("it read back with other bytes than were written");

    return {};
}

// Writes the result into the target itself, so that its links, owner and
// attributes stay. The space is reserved first, so that a full disk stops the
// copy before it has changed anything.
juce::String Replacement::Impl::copyInto (const struct stat& status)
{
    const auto out = ::open (target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (out < 0)
        return failWithError ("it cannot be opened for writing");

    struct stat opened = {};

    if (::fstat (out, &opened) != 0 || ! S_ISREG (opened.st_mode) || ! isSameFile (opened, status))
    {
        ::close (out);
        return fail ("it was replaced by something else while the new version was written");
    }

    struct stat temporary = {};

    if (::fstat (descriptor, &temporary) != 0)
    {
        ::close (out);
        return failWithError ("it cannot be examined");
    }

    if (::fallocate (out, FALLOC_FL_KEEP_SIZE, 0, temporary.st_size) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
    {
        const auto error = errno;
        ::close (out);
        errno = error;
        return failWithError ("there is no room for the new version");
    }

    Digest copied, reread;
    const auto done = copyContents (descriptor, out, copied) && ::fsync (out) == 0;
    auto error = errno;
    const auto checked = done && ::close (out) == 0;
    error = done ? errno : error;

    if (! done)
        ::close (out);

    if (! checked)
    {
        errno = error;
        return failWithError ("writing the new version into it failed, so it may be incomplete");
    }

    const auto in = ::open (target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto readable = in >= 0 && digestOf (in, reread);

    if (in >= 0)
        ::close (in);

    if (! readable || reread != copied || (! writtenElsewhere && copied != written))
        return fail ("it read back with other bytes after the new version was written into it");

    return {};
}

// Gives the temporary file the target's mode (or a new file's), a name beside
// it, and renames it over the target.
juce::String Replacement::Impl::renameOnto (const struct stat* status)
{
    if (::fchmod (descriptor, status != nullptr ? status->st_mode & 07777 : newFileMode()) != 0)
        return failWithError ("its permissions cannot be set");

    if (temporaryPath.empty())
    {
        const auto linked = makeTemporaryName (target, temporaryPath, [this] (const std::string& path) {
            const auto self = "/proc/self/fd/" + std::to_string (descriptor);
            return ::linkat (AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        });

        if (linked != 0)
        {
            temporaryPath.clear();
            return failWithError ("the new version cannot be given a name");
        }

        nameTemporary (temporaryPath);
    }

    if (::close (std::exchange (descriptor, -1)) != 0)
        return failWithError ("it could not be written");

    if (::rename (temporaryPath.c_str(), target.c_str()) != 0)
        return failWithError ("it cannot be replaced");

    temporaryPath.clear();
    releasePendingSlot (pendingSlot);
    pendingSlot = -1;
    return {};
}

Replacement::Replacement (const juce::File& target) : Replacement (target.getFullPathName().toStdString()) {}

Replacement::Replacement (const std::string& path)
{
    auto resolved = resolveWriteTarget (path, openRefusal);

    if (openRefusal.isNotEmpty())
        return;

    std::string temporaryPath;
    const auto descriptor = createTemporaryFile (resolved, temporaryPath);

    if (descriptor < 0)
    {
        openRefusal = describeError (errno);
        return;
    }

    impl = std::make_unique<Impl>();
    impl->target = std::move (resolved);
    impl->descriptor = descriptor;

    if (! temporaryPath.empty())
        impl->nameTemporary (temporaryPath);
}

Replacement::~Replacement() = default;

int Replacement::descriptor() noexcept
{
    if (impl == nullptr)
        return -1;

    impl->writtenElsewhere = true;
    return impl->descriptor;
}

bool Replacement::write (const void* data, size_t size)
{
    if (impl == nullptr || impl->failure.isNotEmpty())
        return false;

    if (! writeAll (impl->descriptor, static_cast<const char*> (data), size))
        impl->failure = describeError (errno);
    else
        impl->written.add (static_cast<const char*> (data), size);

    return impl->failure.isEmpty();
}

juce::String Replacement::commit()
{
    if (impl == nullptr)
        return openRefusal;

    if (impl->failure.isNotEmpty())
        return impl->failure;

    if (::fsync (impl->descriptor) != 0)
        return impl->failWithError ("it could not be written to disk");

    if (const auto failure = impl->readBack(); failure.isNotEmpty())
        return failure;

    // The target may have changed while the file was written.
    juce::String refusal;
    resolveWriteTarget (impl->target, refusal);

    if (refusal.isNotEmpty())
        return impl->fail (refusal);

    struct stat status = {};

    if (::stat (impl->target.c_str(), &status) != 0)
        return errno == ENOENT ? impl->renameOnto (nullptr) : impl->failWithError ("it cannot be examined");

    if (mustBeCopiedInPlace (impl->target, status))
        return impl->copyInto (status);

    // A group the user may not give the file is kept by copying instead.
    if (struct stat temporary {}; ::fstat (impl->descriptor, &temporary) == 0 && temporary.st_gid != status.st_gid
                                  && ::fchown (impl->descriptor, (uid_t) -1, status.st_gid) != 0)
        return impl->copyInto (status);

    return impl->renameOnto (&status);
}

void removeTemporaryFiles() noexcept
{
    for (auto& pending : pendingFiles)
        if (pending.armed.load())
            ::unlink (pending.path);
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = removePendingFilesAndStop;
    sigemptyset (&action.sa_mask);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        ::sigaction (signalNumber, &action, nullptr);

    // A write to a closed pipe or beyond the size limit then fails with EPIPE
    // or EFBIG, which the writer reports, rather than ending the process.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

#else

// Windows: a regular file is one that is neither a folder nor a device name,
// and replacing goes through the framework's temporary file.
Contents read (const juce::File& file, size_t maxBytes)
{
    Contents contents;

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
    if (target.isDirectory())
        return "it exists and is a folder, not a regular file; it is left as it is";

    return target.existsAsFile() && ! target.hasWriteAccess() ? juce::String ("permission denied") : juce::String();
}

struct Replacement::Impl
{
    explicit Impl (const juce::File& target)
        : temporary (target), stream (std::make_unique<juce::FileOutputStream> (temporary.getFile())) {}

    juce::TemporaryFile temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool failed = false;
};

juce::String refusalToReplace (const std::string& path)
{
    return refusalToReplace (juce::File (juce::String::fromUTF8 (path.c_str())));
}

Replacement::Replacement (const std::string& path) : Replacement (juce::File (juce::String::fromUTF8 (path.c_str()))) {}

Replacement::Replacement (const juce::File& target)
{
    openRefusal = refusalToReplace (target);

    if (openRefusal.isNotEmpty())
        return;

    impl = std::make_unique<Impl> (target);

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

    if (! written)
        return "it could not be written";

    return impl->temporary.overwriteTargetFileWithTemporary() ? juce::String() : "it could not be replaced";
}

void removeTemporaryFilesOnSignals() {}
void removeTemporaryFiles() noexcept {}

#endif
} // namespace SafeFile
