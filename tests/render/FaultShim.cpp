// Preloaded into the render tool by its tests to make the disk misbehave:
// CORVALLINE_FAULT=fsync makes every flush to disk fail with EIO,
// CORVALLINE_FAULT=readback turns every byte read from a file without a name
// (an unnamed temporary) into another one, and CORVALLINE_FAULT=notmpfile
// makes the file system refuse unnamed temporaries, as some do.
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool faultIs (const char* name)
{
    const auto* fault = std::getenv ("CORVALLINE_FAULT");
    return fault != nullptr && std::strcmp (fault, name) == 0;
}

bool isUnnamedFile (int descriptor)
{
    struct stat status = {};
    return ::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && status.st_nlink == 0;
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync (int descriptor)
{
    if (faultIs ("fsync"))
    {
        errno = EIO;
        return -1;
    }

    return next<int (*) (int)> ("fsync") (descriptor);
}

extern "C" int fdatasync (int descriptor)
{
    if (faultIs ("fsync"))
    {
        errno = EIO;
        return -1;
    }

    return next<int (*) (int)> ("fdatasync") (descriptor);
}

extern "C" ssize_t read (int descriptor, void* buffer, size_t size)
{
    const auto got = next<ssize_t (*) (int, void*, size_t)> ("read") (descriptor, buffer, size);

    if (got > 0 && faultIs ("readback") && isUnnamedFile (descriptor))
        for (ssize_t i = 0; i < got; ++i)
            static_cast<unsigned char*> (buffer)[i] ^= 0x5a;

    return got;
}

namespace
{
template <typename Open>
int openWithFault (const char* name, const char* path, int flags, va_list arguments)
{
    const auto mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (arguments, mode_t) : 0;

    if ((flags & O_TMPFILE) == O_TMPFILE && faultIs ("notmpfile"))
    {
        errno = EOPNOTSUPP;
        return -1;
    }

    return next<Open> (name) (path, flags, mode);
}
} // namespace

extern "C" int open (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto result = openWithFault<int (*) (const char*, int, ...)> ("open", path, flags, arguments);
    va_end (arguments);
    return result;
}

extern "C" int open64 (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto result = openWithFault<int (*) (const char*, int, ...)> ("open64", path, flags, arguments);
    va_end (arguments);
    return result;
}
