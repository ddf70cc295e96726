// Preloaded into the render tool by its tests to make the disk misbehave:
// CORVALLINE_FAULT=fsync makes every flush to disk fail with EIO, and
// CORVALLINE_FAULT=readback turns every byte read from a file without a name
// (an unnamed temporary) into another one.
#include <cerrno>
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
    struct stat status {};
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
