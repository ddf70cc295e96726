#pragma once

#include <catch2/catch.hpp>
#include <juce_core/juce_core.h>

// A temporary folder of its own for one test, removed afterwards. The random
// name keeps the test processes that CTest runs in parallel apart.
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile (prefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), ""))
    {
        REQUIRE (folder.createDirectory());
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    const juce::File folder;
};
