/*
 * Exercises the deferral of VST3 restart requests: DeferredRestartHandler sits between a
 * controller and a recording host handler, and Vst3RestartDeferral decides from the host's name
 * whether a connecting controller gets such a handler. The fakes stand in for each party:
 * RecordingHostHandler logs what reaches the host and the threads restarts arrive on, Wakes counts
 * and may refuse wakes, PostedCalls keeps posted calls until run, and HostRunLoop polls the
 * descriptor a handler registers. The deferral is driven in connection order: host handler, host
 * application, listener added, instance prepared, listener removed.
 */
#include "host/Vst3RestartDeferral.h"

#include <catch2/catch.hpp>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <poll.h>
#endif

using namespace Steinberg;

namespace
{
// How the host's objects answer for what they do not offer themselves: with
// the host's run loop where there is one and it is asked for.
tresult answerRunLoop ([[maybe_unused]] const TUID interfaceId, void** object, [[maybe_unused]] FUnknown* runLoop)
{
#if JUCE_LINUX || JUCE_BSD
    *object = FUnknownPrivate::iidEqual (interfaceId, Linux::IRunLoop_iid) ? runLoop : nullptr;
#else
    *object = nullptr;
#endif
    // *object is written on every path, nullptr when refused, so callers may check the pointer as
    // well as the result.
    return *object != nullptr ? kResultOk : kNoInterface;
}

// A host's component handler that records what reaches it, and the threads
// its restart requests come from. It answers for IComponentHandler2 with an
// object of its own, and for IRunLoop with a loop when it has one.
struct RecordingHostHandler final : Vst::IComponentHandler
{
    // Edits are logged as text with the parameter id, e.g. beginEdit (3) as "begin 3", so whole
    // call sequences compare as string vectors; performEdit's value is left out.
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record ("begin " + std::to_string (id)); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue) override { return record ("perform " + std::to_string (id)); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record ("end " + std::to_string (id)); }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        // The calling thread is stored with each restart, so the threaded tests can tell whether
        // delivery came on the host's thread or the message thread.
        restartThreads.push_back (std::this_thread::get_id());
        return record ("restart " + std::to_string (flags));
    }

    // IComponentHandler2 is answered with the address of a plain int, never used as an interface;
    // tests only compare the pointer to see that a query was forwarded here.
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler_iid))
            *object = static_cast<Vst::IComponentHandler*> (this);
        else if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler2_iid))
            *object = &handler2Marker;
        else
            return answerRunLoop (interfaceId, object, runLoop);

        return kResultOk;
    }

    // Counting is a no-op returning 1: these objects live on the stack, so releases by the code
    // under test never free them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Returns kResultOk so each handler method can pass it straight back.
    tresult record (std::string call)
    {
        calls.push_back (std::move (call));
        return kResultOk;
    }

    std::vector<std::string> calls;
    std::vector<std::thread::id> restartThreads;
    int handler2Marker = 0;
    // Set by a test to offer a run loop through queryInterface; null means none is offered.
    FUnknown* runLoop = nullptr;
};

// Stands in for the host's run loop, or any other way to reach the host's
// thread: counts the wakes, and can refuse them.
struct Wakes
{
    // The returned function captures this, so the Wakes must outlive any handler holding it; each
    // call counts one wake and succeeds unless refuse is set.
    DeferredRestartHandler::Wake waker()
    {
        return [this] {
            ++count;
            return ! refuse;
        };
    }

    int count = 0;
    bool refuse = false;
};

// Stands in for JUCE's message thread: keeps what was posted until told to
// run it, on the thread that asks.
struct PostedCalls
{
    // Every posted call is accepted and queued; nothing runs until run() is called.
    Vst3RestartDeferral::Post poster()
    {
        return [this] (std::function<void()> call) {
            queue.push_back (std::move (call));
            return true;
        };
    }

    void run()
    {
        // Moving the queue out first means calls posted while these run land in a fresh queue and
        // wait for the next run instead of changing the vector being iterated.
        auto calls = std::move (queue);
        // A moved-from vector is valid but not guaranteed empty; clear() makes it so.
        queue.clear();

        for (auto& call : calls)
            call();
    }

    std::vector<std::function<void()>> queue;
};

// The deferring handler in front of a recording host, waking through wakes.
struct DeferringToHost
{
    // Declared before handler, so host and wakes are built before it and destroyed after it.
    RecordingHostHandler host;
    Wakes wakes;
    // The false makes IPtr adopt the reference new returned instead of adding one, so the
    // fixture's IPtr is the handler's owner.
    const IPtr<DeferredRestartHandler> handler { new DeferredRestartHandler (host, wakes.waker()), false };
};

// Expected log lines for single restarts, formatted the way record formats them.
const std::string paramValuesChanged = "restart " + std::to_string (Vst::kParamValuesChanged);
const std::string latencyChanged = "restart " + std::to_string (Vst::kLatencyChanged);
} // namespace

TEST_CASE_METHOD (DeferringToHost, "Restart requests wake once and reach the host joined into one at the delivery, and edits pass at once", "[vst3]")
{
    // Both requests succeed at once, yet nothing reaches the host; only the first wakes.
    CHECK (handler->restartComponent (Vst::kParamValuesChanged) == kResultOk);
    CHECK (handler->restartComponent (Vst::kLatencyChanged) == kResultOk);
    CHECK (handler->beginEdit (3) == kResultOk);
    CHECK (handler->performEdit (3, 0.5) == kResultOk);
    CHECK (handler->endEdit (3) == kResultOk);

    // Edits pass to the host immediately and in order while the restarts are held.
    CHECK (host.calls == std::vector<std::string> { "begin 3", "perform 3", "end 3" });
    CHECK (wakes.count == 1);

    // Delivery joins the held flags with bitwise OR into one call, e.g. kParamValuesChanged and
    // kLatencyChanged arrive as a single restart carrying both bits.
    handler->deliverPending();
    CHECK (host.calls.back() == "restart " + std::to_string (Vst::kParamValuesChanged | Vst::kLatencyChanged));

    // Each SECTION reruns the test body from the top, so each starts just after the first
    // delivery.
    SECTION ("a delivery with nothing pending passes nothing on")
    {
        host.calls.clear();
        handler->deliverPending();
        CHECK (host.calls.empty());
    }

    SECTION ("a request after the delivery wakes and is delivered again")
    {
        host.calls.clear();
        handler->restartComponent (Vst::kParamValuesChanged);
        // The count goes from 1 to 2: delivery clears the pending state, so the next request needs
        // a fresh wake.
        CHECK (wakes.count == 2);
        handler->deliverPending();
        CHECK (host.calls == std::vector<std::string> { paramValuesChanged });
    }
}

TEST_CASE ("A pending restart still arrives when the controller has let go of the handler", "[vst3]")
{
    RecordingHostHandler host;
    Wakes wakes;
    auto* handler = new DeferredRestartHandler (host, wakes.waker());
    // owner holds a reference of its own, so after the release below, standing for the controller
    // letting go, the handler stays alive for delivery.
    const IPtr<DeferredRestartHandler> owner (handler);

    handler->restartComponent (Vst::kParamValuesChanged);
    handler->release();
    owner->deliverPending();

    CHECK (host.calls == std::vector<std::string> { paramValuesChanged });
}

TEST_CASE_METHOD (DeferringToHost, "Once detached, nothing reaches the host, not even a restart still pending", "[vst3]")
{
    handler->restartComponent (Vst::kParamValuesChanged);
    // Detaching drops the pending restart; later requests return kResultFalse without waking, so
    // wakes.count stays at the first request's 1.
    handler->detach();
    handler->deliverPending();

    CHECK (handler->performEdit (1, 0.25) == kResultFalse);
    CHECK (handler->restartComponent (Vst::kParamValuesChanged) == kResultFalse);
    handler->deliverPending();
    CHECK (wakes.count == 1);
    CHECK (host.calls.empty());
}

TEST_CASE_METHOD (DeferringToHost, "A restart that cannot wake the host's thread is refused, and the next one wakes it again", "[vst3]")
{
    // A refused wake still counts but makes the request fail, and its latency flag is not kept:
    // only kParamValuesChanged arrives later.
    wakes.refuse = true;
    CHECK (handler->restartComponent (Vst::kLatencyChanged) == kResultFalse);

    wakes.refuse = false;
    CHECK (handler->restartComponent (Vst::kParamValuesChanged) == kResultOk);
    // Two wakes: the refused request left nothing pending, so the next request wakes again.
    CHECK (wakes.count == 2);
    handler->deliverPending();
    CHECK (host.calls == std::vector<std::string> { paramValuesChanged });
}

TEST_CASE_METHOD (DeferringToHost, "The handler answers as a component handler itself and leaves other interfaces to the host's", "[vst3]")
{
    void* object = nullptr;
    REQUIRE (handler->queryInterface (Vst::IComponentHandler_iid, &object) == kResultOk);
    CHECK (object == static_cast<Vst::IComponentHandler*> (handler.get()));
    // A successful query on the handler adds a reference; this release balances it so the
    // fixture's IPtr stays the last owner.
    handler->release();

    REQUIRE (handler->queryInterface (Vst::IComponentHandler2_iid, &object) == kResultOk);
    // Forwarded to the host: the pointer returned is the host's marker.
    CHECK (object == &host.handler2Marker);

    // Neither the handler nor the host offers IEditController, and the host's refusal leaves
    // object null.
    CHECK (handler->queryInterface (Vst::IEditController_iid, &object) == kNoInterface);
    CHECK (object == nullptr);
}

namespace
{
// A host application that reports a given name and can offer a run loop through queryInterface.
struct NamedHost final : Vst::IHostApplication
{
    explicit NamedHost (const char* hostName) : name (hostName) {}

    tresult PLUGIN_API getName (Vst::String128 result) override
    {
        const auto utf16 = juce::String (name).toUTF16();
        // Copies the UTF-16 text with its terminator; every name here fits in String128's 128
        // characters.
        std::memcpy (result, utf16.getAddress(), (size_t) (juce::String (name).length() + 1) * sizeof (Vst::TChar));
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (! FUnknownPrivate::iidEqual (interfaceId, Vst::IHostApplication_iid))
            return answerRunLoop (interfaceId, object, runLoop);

        *object = this;
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    const char* name;
    FUnknown* runLoop = nullptr;
};

// JUCE's edit controller as the processor meets it: a listener that is also
// an IEditController. Only its component handler matters here. Like JUCE's,
// it may ask for a restart while it connects, within the host's creation of
// the instance.
struct ConnectingController final : juce::AudioProcessorListener, Vst::IEditController
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // handlersSet tells whether the deferral installed a handler (1) or left the controller alone
    // (0); with restartWhenConnecting set, a restart is requested from inside this call.
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* newHandler) override
    {
        handler = newHandler;
        ++handlersSet;

        if (restartWhenConnecting != 0)
            handler->restartComponent (restartWhenConnecting);

        return kResultOk;
    }

    tresult PLUGIN_API setComponentState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }
    int32 PLUGIN_API getParameterCount() override { return 0; }
    tresult PLUGIN_API getParameterInfo (int32, Vst::ParameterInfo&) override { return kResultFalse; }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID, Vst::ParamValue, Vst::String128) override { return kResultFalse; }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID, Vst::TChar*, Vst::ParamValue&) override { return kResultFalse; }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID) override { return 0.0; }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    IPlugView* PLUGIN_API createView (FIDString) override { return nullptr; }
    tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Holds a reference to the installed handler, so the test can still call it after
    // listenerRemoved.
    IPtr<Vst::IComponentHandler> handler;
    int handlersSet = 0;
    // Zero means no restart while connecting; any flag value is requested as soon as a handler is
    // set.
    int32 restartWhenConnecting = 0;
};

// The calls JUCE's edit controller makes when it connects to the processor.
void connect (Vst3RestartDeferral& deferral, NamedHost& application, RecordingHostHandler& hostHandler,
              ConnectingController& controller)
{
    // Host handler and application come first, so when the listener is added the deferral can
    // judge the host's name and has a handler to wrap.
    deferral.hostHandlerKnown (&hostHandler);
    deferral.hostApplicationKnown (&application);
    deferral.listenerAdded (&controller);
}
} // namespace

TEST_CASE ("The connecting controller gets the deferring handler in Ardour and keeps the host's in other hosts", "[vst3]")
{
    struct Case
    {
        const char* hostName;
        bool deferred;
    };

    // The deferred names differ only in letter case and a trailing version, so the expected
    // outcomes imply a case-blind match on how the name begins; the empty name and the others keep
    // the host's handler.
    const auto cases = { Case { "Ardour", true }, Case { "ardour", true }, Case { "Ardour 8.12", true },
                         Case { "REAPER", false }, Case { "Cubase", false }, Case { "Bitwig Studio", false },
                         Case { "pluginval", false }, Case { "", false } };

    for (const auto& c : cases)
    {
        INFO (c.hostName);
        NamedHost application (c.hostName);
        RecordingHostHandler hostHandler;
        ConnectingController controller;
        PostedCalls messageThread;
        Vst3RestartDeferral deferral (messageThread.poster());

        connect (deferral, application, hostHandler, controller);
        deferral.instancePrepared();
        // For the other hosts setComponentHandler is never called, so handlersSet stays 0.
        REQUIRE (controller.handlersSet == (c.deferred ? 1 : 0));

        if (c.deferred)
        {
            controller.handler->performEdit (2, 0.5);
            controller.handler->restartComponent (Vst::kParamValuesChanged);
            CHECK (hostHandler.calls == std::vector<std::string> { "perform 2" });
            // The edit reached the host at once; the restart, with the instance prepared, is
            // posted exactly once to the message thread.
            CHECK (messageThread.queue.size() == 1);

            // Terminating, the controller stops listening: the handler is detached.
            deferral.listenerRemoved (&controller);
            // The detached handler refuses edits.
            CHECK (controller.handler->performEdit (2, 0.75) == kResultFalse);
            messageThread.run();
            // Running the posted delivery after detaching passes nothing on: the pending restart
            // went with the detach.
            CHECK (hostHandler.calls == std::vector<std::string> { "perform 2" });
        }
    }
}

TEST_CASE ("Listeners that are no edit controller, and a host without a handler, change nothing", "[vst3]")
{
    NamedHost application ("Ardour");
    RecordingHostHandler hostHandler;
    ConnectingController controller;

    SECTION ("a listener that is no edit controller")
    {
        struct PlainListener final : juce::AudioProcessorListener
        {
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        } listener;

        Vst3RestartDeferral deferral;
        deferral.hostHandlerKnown (&hostHandler);
        deferral.hostApplicationKnown (&application);
        deferral.listenerAdded (&listener);
        // The plain listener is skipped, so the controller added after it is the one given a
        // handler.
        deferral.listenerAdded (&controller);
        CHECK (controller.handlersSet == 1);
    }

    SECTION ("no handler yet when the controller connects")
    {
        Vst3RestartDeferral deferral;
        // With no host handler known there is nothing to wrap, so the controller gets no handler.
        deferral.hostHandlerKnown (nullptr);
        deferral.hostApplicationKnown (&application);
        deferral.listenerAdded (&controller);
        CHECK (controller.handlersSet == 0);
    }
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// A host's run loop that this thread, the host's, runs on demand: it waits
// for a registered descriptor and calls its handler.
struct HostRunLoop final : Linux::IRunLoop
{
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* newHandler, Linux::FileDescriptor newFd) override
    {
        // One handler and descriptor at a time; registering again replaces them.
        handler = newHandler;
        fd = newFd;
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* removed) override
    {
        if (removed == handler)
            handler = nullptr;

        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kNotImplemented; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kNotImplemented; }

    // One turn of the loop; says whether a handler ran.
    bool runOnce (int timeoutMs)
    {
        pollfd watched { fd, POLLIN, 0 };

        // poll returns 1 when the single descriptor is readable; a timeout (0), an error (-1) or
        // having no handler all count as no turn.
        if (handler == nullptr || ::poll (&watched, 1, timeoutMs) != 1)
            return false;

        handler->onFDIsSet (fd);
        return true;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Linux::IEventHandler* handler = nullptr;
    Linux::FileDescriptor fd = -1;
};
} // namespace
#endif

TEST_CASE ("In Ardour deferred restarts wait for the prepared instance, then reach the host through its run loop on its thread", "[vst3][threads]")
{
    enum class RunLoop
    {
        none,
        fromContext,
        fromHandler
    };
#if JUCE_LINUX || JUCE_BSD
    // GENERATE reruns the whole test once per offer: none, through the host's context, through its
    // handler.
    const auto offered = GENERATE (RunLoop::none, RunLoop::fromContext, RunLoop::fromHandler);
    HostRunLoop loop;
#else
    const auto offered = RunLoop::none;
#endif
    INFO ("run loop offered: " << (offered == RunLoop::none ? "none" : offered == RunLoop::fromContext ? "by the host's context"
                                                                                                       : "by its handler"));

    // The test's own thread plays the host's thread.
    [[maybe_unused]] const auto hostThread = std::this_thread::get_id();
    NamedHost application ("Ardour");
    RecordingHostHandler hostHandler;
#if JUCE_LINUX || JUCE_BSD
    if (offered != RunLoop::none)
        (offered == RunLoop::fromContext ? application.runLoop : hostHandler.runLoop) = &loop;
#endif
    ConnectingController controller;
    // The controller requests kParamTitlesChanged while it connects.
    controller.restartWhenConnecting = Vst::kParamTitlesChanged;
    PostedCalls messageThread;
    Vst3RestartDeferral deferral (messageThread.poster());

    connect (deferral, application, hostHandler, controller);
    // The handler was installed during connect, before the instance is prepared.
    REQUIRE (controller.handler != nullptr);

    // JUCE's message thread, a thread of the plug-in's, asks as well before
    // the host has prepared the instance.
    std::thread ([&] { controller.handler->restartComponent (Vst::kLatencyChanged); }).join();
    // Before instancePrepared nothing is posted and the loop has nothing readable; both requests
    // are only held.
    CHECK (messageThread.queue.empty());
#if JUCE_LINUX || JUCE_BSD
    CHECK_FALSE (loop.runOnce (0));
#endif

    deferral.instancePrepared();
    // Preparing starts the wake but delivers nothing by itself.
    CHECK (hostHandler.calls.empty());
    std::thread::id deliveredOn;

#if JUCE_LINUX || JUCE_BSD
    if (offered != RunLoop::none)
    {
        CHECK (messageThread.queue.empty());
        // Waits up to five seconds for the registered descriptor, then delivers on this, the
        // host's, thread; nothing went to the message thread.
        CHECK (loop.runOnce (5000));
        deliveredOn = hostThread;
    }
#endif

    if (offered == RunLoop::none)
    {
        // Without a loop, from the message thread, as JUCE's own requests.
        std::thread jucesMessageThread ([&] { messageThread.run(); });
        // Taken before join, since a joined std::thread reports a default id.
        deliveredOn = jucesMessageThread.get_id();
        jucesMessageThread.join();
    }

    // The restart from connecting and the one from the other thread arrive joined into a single
    // call.
    CHECK (hostHandler.calls == std::vector<std::string> { "restart " + std::to_string (Vst::kParamTitlesChanged | Vst::kLatencyChanged) });
    // Exactly one restart, on the thread that delivered.
    CHECK (hostHandler.restartThreads == std::vector<std::thread::id> { deliveredOn });

    deferral.listenerRemoved (&controller);
#if JUCE_LINUX || JUCE_BSD
    // Removing the listener unregisters the handler from the loop.
    CHECK (loop.handler == nullptr);
#endif
}

#if JUCE_LINUX || JUCE_BSD
TEST_CASE ("A run loop that the handler offers only later is used from the next request on the host's thread", "[vst3][threads]")
{
    const auto hostThread = std::this_thread::get_id();
    NamedHost application ("Ardour");
    RecordingHostHandler hostHandler;
    ConnectingController controller;
    PostedCalls messageThread;
    Vst3RestartDeferral deferral (messageThread.poster());
    HostRunLoop loop;

    connect (deferral, application, hostHandler, controller);
    deferral.instancePrepared();

    // As Ardour's handler does once the plug-in's window has been opened.
    hostHandler.runLoop = &loop;

    // A request from a thread of the plug-in's cannot register with the loop.
    std::thread ([&] { controller.handler->restartComponent (Vst::kLatencyChanged); }).join();
    // Asked from a thread of the plug-in's, the request still goes through the message thread
    // though a loop is now offered.
    REQUIRE (messageThread.queue.size() == 1);
    messageThread.run();
    // Cleared so the check below sees only the loop's delivery.
    hostHandler.restartThreads.clear();

    // Asked from the host's thread, the deferral can now register with the loop, so nothing is
    // posted.
    controller.handler->restartComponent (Vst::kParamValuesChanged);
    CHECK (messageThread.queue.empty());
    // Not delivered yet: only the earlier latency restart has reached the host.
    CHECK (hostHandler.calls == std::vector<std::string> { latencyChanged });
    REQUIRE (loop.runOnce (5000));
    CHECK (hostHandler.calls.back() == paramValuesChanged);
    // Delivered on the host's thread by the loop.
    CHECK (hostHandler.restartThreads == std::vector<std::thread::id> { hostThread });

    deferral.listenerRemoved (&controller);
    // Removing the listener unregisters from the loop it found later, too.
    CHECK (loop.handler == nullptr);
}
#endif
