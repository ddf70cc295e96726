// Stands in for a third-party DLL that the faulty module depends on.
extern "C" __declspec(dllexport) int helperLibraryValue() { return 1; }
