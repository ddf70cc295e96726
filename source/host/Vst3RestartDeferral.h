#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter", "-Wextra-semi",
                                     "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Ardour 7.3 holds a lock of its own while it loads a VST3 preset, and its
// restartComponent waits for that same lock. JUCE's edit controller asks for a
// restart from inside setComponentState, so the host froze on every preset.
// In Ardour a later request only updates the shown values a moment later.
// Other hosts keep the request within the call: JUCE's own VST3 hosting, for
// one, refreshes the values it reports after applying a preset file only then.
bool hostDeadlocksOnRestartDuringItsCalls (const juce::String& hostName);

// Stands between JUCE's edit controller and the host's component handler:
// edits pass straight through. Restart requests, from any thread, are joined
// into one and reach the host only when deliverPending runs, on the thread
// that its owner's wake leads to.
class DeferredRestartHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    // Asks, from any thread, for deliverPending to run soon; false if it
    // cannot.
    using Wake = std::function<bool()>;

    // Starts with one reference, the maker's.
    DeferredRestartHandler (Steinberg::Vst::IComponentHandler& hostHandler, Wake wake);

    // Nothing reaches the host from now on, not even a restart still pending:
    // the host may be about to destroy its handler.
    void detach();

    // Passes the requests made since the last delivery on to the host, as one
    // request holding all their flags.
    void deliverPending();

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

    std::atomic<Steinberg::uint32> references { 1 };
    mutable std::mutex hostLock;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> host;
    const Wake wake;
    std::atomic<Steinberg::int32> pendingFlags { 0 };
};

#if JUCE_LINUX || JUCE_BSD
// Runs a function on the thread of a host's run loop, woken from any thread
// through an eventfd that the loop watches.
class RunLoopWaker final : public Steinberg::Linux::IEventHandler
{
public:
    // Registers with the loop; call on the loop's thread. Null if the loop or
    // the system refuses.
    static Steinberg::IPtr<RunLoopWaker> attach (Steinberg::Linux::IRunLoop& loop, std::function<void()> onWake);

    // Any thread: the loop runs onWake soon, once for any number of wakes
    // before it does; false if it cannot.
    bool wake() noexcept;

    // The loop's thread: unregisters, and onWake runs no more.
    void detach();

    void PLUGIN_API onFDIsSet (Steinberg::Linux::FileDescriptor fd) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    RunLoopWaker (int eventFd, std::function<void()> onWake);
    ~RunLoopWaker();

    std::atomic<Steinberg::uint32> references { 1 };
    const int eventFd;
    std::function<void()> onWake;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> loop;
};
#endif

// The VST3 wrapper's side of the deferral: learns the host's name, context and
// handler, and puts a DeferredRestartHandler between the handler and JUCE's
// edit controller when the controller connects to the processor in a host that
// needs it. Elsewhere nothing changes.
//
// Requests wait until the host has created the instance and first prepares
// it. They then reach the host on its own thread through the host's run loop,
// when its context or its handler offers one; a handler may offer one only
// later, so the host's thread looks again at each request it makes. A host
// without a loop gets them from the message thread, as JUCE's own requests:
// headless Ardour offers none, and every other call it makes into the plug-in
// after a preset is made under the lock that froze it.
class Vst3RestartDeferral
{
public:
    // Runs a function later on the message thread; false if it cannot.
    using Post = std::function<bool (std::function<void()>)>;

    Vst3RestartDeferral();
    explicit Vst3RestartDeferral (Post postToMessageThread);
    ~Vst3RestartDeferral();

    void hostApplicationKnown (Steinberg::FUnknown* context);
    void hostHandlerKnown (Steinberg::FUnknown* handler);

    // JUCE's edit controller registers as the processor's listener when it
    // connects, and removes itself when it terminates; other listeners are
    // ignored. Both on the host's thread.
    void listenerAdded (juce::AudioProcessorListener* listener);
    void listenerRemoved (juce::AudioProcessorListener* listener);

    // The host prepares the processor: the instance is complete, and requests
    // held until now go on their way.
    void instancePrepared();

private:
    // Where the deferring handler's requests go, shared with its wake, which
    // may run on any thread.
    class Route;

    void detachDeferredHandler();

    const Post post;
    bool deferRestarts = false;
    Steinberg::IPtr<Steinberg::FUnknown> hostContext;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> hostHandler;
    juce::AudioProcessorListener* deferringController = nullptr;
    Steinberg::IPtr<DeferredRestartHandler> deferredHandler;
    std::shared_ptr<Route> route;

    JUCE_DECLARE_NON_COPYABLE (Vst3RestartDeferral)
};
