#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter", "-Wextra-semi",
                                     "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <functional>
#include <mutex>

// Ardour 7.3 holds a lock of its own while it loads a VST3 preset, and its
// restartComponent waits for that same lock. JUCE's edit controller asks for a
// restart from inside setComponentState, so the host froze on every preset.
// In Ardour a later request only updates the shown values a moment later.
// Other hosts keep the request within the call: JUCE's own VST3 hosting, for
// one, refreshes the values it reports after applying a preset file only then.
bool hostDeadlocksOnRestartDuringItsCalls (const juce::String& hostName);

// Stands between JUCE's edit controller and the host's component handler:
// edits pass straight through, restart requests reach the host later, from the
// message thread, all requests made before then as one.
class DeferredRestartHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    // Runs a function later on the message thread; false if it cannot.
    using Post = std::function<bool (std::function<void()>)>;

    // Starts with one reference, the maker's.
    DeferredRestartHandler (Steinberg::Vst::IComponentHandler& hostHandler, Post post);

    // Nothing reaches the host from now on, not even a restart still pending:
    // the host may be about to destroy its handler.
    void detach();

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    // Other interfaces (IComponentHandler2 and the like) are the host's own.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    ~DeferredRestartHandler() = default;

    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> attachedHost() const;
    void deliverPendingRestart();

    std::atomic<Steinberg::uint32> references { 1 };
    mutable std::mutex hostLock;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> host;
    const Post post;
    std::atomic<Steinberg::int32> pendingFlags { 0 };
};

// The VST3 wrapper's side of the deferral: learns the host's name and handler,
// and puts a DeferredRestartHandler between them when JUCE's edit controller
// connects to the processor in a host that needs it. Elsewhere nothing changes.
class Vst3RestartDeferral
{
public:
    Vst3RestartDeferral() = default;
    ~Vst3RestartDeferral();

    void hostApplicationKnown (Steinberg::FUnknown* context);
    void hostHandlerKnown (Steinberg::FUnknown* handler);

    // JUCE's edit controller registers as the processor's listener when it
    // connects, and removes itself when it terminates; other listeners are
    // ignored.
    void listenerAdded (juce::AudioProcessorListener* listener);
    void listenerRemoved (juce::AudioProcessorListener* listener);

private:
    void detachDeferredHandler();

    bool deferRestarts = false;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> hostHandler;
    juce::AudioProcessorListener* deferringController = nullptr;
    Steinberg::IPtr<DeferredRestartHandler> deferredHandler;

    JUCE_DECLARE_NON_COPYABLE (Vst3RestartDeferral)
};
