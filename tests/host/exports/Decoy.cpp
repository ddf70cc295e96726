// Another plug-in's module built the careless way: default visibility, GNU
// unique symbols, no version script, and the names Corvalline's code uses with
// other data: another BinaryData (another typeface under DejaVu's names,
// another brand image), another parameter table and mode list. A host that
// loads it first, into the global scope, must change nothing in Corvalline.
#include <cstring>

// Liberation Sans, bytes and all, in place of the typeface the window carries.
asm(".section .rodata\n"
    ".balign 16\n"
    "decoyTypeface:\n"
    ".incbin \"" CORVALLINE_DECOY_TYPEFACE "\"\n"
    "decoyTypefaceEnd:\n"
    ".previous\n");

extern "C" const char decoyTypeface[];

namespace BinaryData
{
const char* DejaVuSans_ttf = decoyTypeface;
const char* DejaVuSansBold_ttf = decoyTypeface;
const char* brand_png = decoyTypeface;

const char* namedResourceList[] = { "decoy_ttf" };
const char* originalFilenames[] = { "decoy.ttf" };

const char* getNamedResource (const char* name, int& size)
{
    size = 0;
    return std::strcmp (name, "decoy_ttf") == 0 ? decoyTypeface : nullptr;
}

const char* getNamedResourceOriginalFilename (const char*)
{
    return originalFilenames[0];
}
} // namespace BinaryData

// The tables' names at global scope, as a table of another layout would have them.
inline unsigned char parameterTable[4096] = { 0x7f, 0x7f, 0x7f, 0x7f };
inline const char* oversamplingChoices[] { "decoy", "decoy", "decoy", "decoy" };

unsigned char* decoyTable() { return parameterTable; }
const char** decoyChoices() { return oversamplingChoices; }
