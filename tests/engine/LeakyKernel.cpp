// An object file that breaks the kernel symbol rule twice: a second global and
// an out-of-line inline function that the linker would merge.
__attribute__ ((noinline)) inline float sharedHelper (float x) { return x * 0.5f; }

float strayGlobal = 1.0f;

float compressWithLeaks (float x)
{
    return sharedHelper (x) + strayGlobal;
}
