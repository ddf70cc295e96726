// Catch2 entry point of the host test. Which builds to load comes from the
// command line, so the same program can test a module built elsewhere (for
// example the Windows module under Wine); with no build named it tests the
// ones this build tree made.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include "HostedPlugin.h"

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

#include <iostream>
#include <string>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    Catch::Session session;
    std::string vst3Path, lv2Path, vst3PresetPath, decoyPath, renderPath;

    using Catch::clara::Opt;
    session.cli (session.cli()
                 | Opt (vst3Path, "path")["--vst3"]("Corvalline.vst3 to load (on Windows the module file inside the bundle)")
                 | Opt (lv2Path, "path")["--lv2"]("Corvalline.lv2 bundle folder to load")
                 | Opt (vst3PresetPath, "path")["--vst3-presets"]("folder of the factory .vstpreset files to check")
                 | Opt (decoyPath, "path")["--decoy"]("shared object to load into the global scope before any plug-in")
                 | Opt (renderPath, "path")["--render-to"]("file that the [.render-alone] test writes its output to"));

    if (const int status = session.applyCommandLine (argc, argv); status != 0)
        return status;

    if (vst3Path.empty() && lv2Path.empty())
    {
        vst3Path = CORVALLINE_DEFAULT_VST3;
        vst3PresetPath = CORVALLINE_DEFAULT_VST3_PRESETS;
#if JUCE_PLUGINHOST_LV2
        lv2Path = CORVALLINE_DEFAULT_LV2;
#endif
    }

    if (! vst3Path.empty())
        pluginsUnderTest().push_back ({ "VST3", vst3Path });

    if (! lv2Path.empty())
        pluginsUnderTest().push_back ({ "LV2", lv2Path });

    if (! vst3PresetPath.empty())
        vst3PresetFolder() = juce::File (vst3PresetPath);

    if (! decoyPath.empty())
    {
#if JUCE_LINUX
        if (dlopen (decoyPath.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
        {
            std::cerr << "cannot load the decoy " << decoyPath << ": " << dlerror() << "\n";
            return 1;
        }

        decoyLoaded() = true;
#else
        std::cerr << "--decoy is for Linux builds\n";
        return 1;
#endif
    }

    if (! renderPath.empty())
        renderTarget() = juce::File (renderPath);

    return session.run();
}
