// A module with the faults that the module-file check must report: a stray
// export, a DLL that Windows does not ship, and a wrong version resource.
#define EXPORTED extern "C" __declspec(dllexport)

extern "C" __declspec(dllimport) int helperLibraryValue();

EXPORTED void* GetPluginFactory() { return nullptr; }
EXPORTED bool InitDll() { return helperLibraryValue() != 0; }
EXPORTED bool ExitDll() { return true; }
EXPORTED void StrayExport() {}
