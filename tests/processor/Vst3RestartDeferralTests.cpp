/*
 * These tests cover DeferredRestartHandler, which stands between an edit controller and the host's
 * component handler. Edits pass to the host at once, while restart requests are combined into one
 * flag set and handed to a posting function to deliver later. They also cover Vst3RestartDeferral,
 * which decides from the host's name whether a connecting controller receives that deferring
 * handler. Test doubles record each call reaching the host as a string, queue posted calls until
 * run is called, report a chosen host name, and capture the handler given to a controller.
 * Detaching, releasing and refused posts are each checked against what finally reaches the host.
 */
#include "processor/Vst3RestartDeferral.h"

#include <catch2/catch.hpp>

#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
// A host's component handler that records what reaches it. It answers for
// IComponentHandler2 with an object of its own.
struct RecordingHostHandler final : Vst::IComponentHandler
{
    // Each call is recorded as a short string, such as "perform 3", so a test can compare the
    // whole sequence at once.
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record ("begin " + std::to_string (id)); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue) override { return record ("perform " + std::to_string (id)); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record ("end " + std::to_string (id)); }
    tresult PLUGIN_API restartComponent (int32 flags) override { return record ("restart " + std::to_string (flags)); }

    // IComponentHandler2 is answered with the address of an int member. It serves only as a marker
    // showing the query was forwarded to this object and is never used as an interface.
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler_iid))
            *object = static_cast<Vst::IComponentHandler*> (this);
        else if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler2_iid))
            *object = &handler2Marker;
        else
            *object = nullptr;

        return *object != nullptr ? kResultOk : kNoInterface;
    }

    // Reference counting is a no-op returning 1, because every instance lives on the test's stack.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult record (std::string call)
    {
        calls.push_back (std::move (call));
        return kResultOk;
    }

    std::vector<std::string> calls;
    int handler2Marker = 0;
};

// Stands in for the message thread: runs what was posted when told to.
struct PostedCalls
{
    // The returned Post function queues the call and returns true, or returns false without
    // queueing while refuse is set.
    DeferredRestartHandler::Post poster()
    {
        return [this] (std::function<void()> call)
        {
            if (refuse)
                return false;

            queue.push_back (std::move (call));
            return true;
        };
    }

    void run()
    {
        // The queue is moved out before running, so anything posted during the run waits for the
        // next run. It is then cleared because a moved-from vector's contents are unspecified.
        auto calls = std::move (queue);
        queue.clear();

        for (auto& call : calls)
            call();
    }

    std::vector<std::function<void()>> queue;
    bool refuse = false;
};

const std::string paramValuesChanged = "restart " + std::to_string (Vst::kParamValuesChanged);
} // namespace

TEST_CASE ("Restart requests reach the host from the message thread joined into one, and edits pass at once", "[vst3]")
{
    RecordingHostHandler host;
    PostedCalls messageThread;
    // Passing false to IPtr adopts the reference the new object starts with instead of adding
    // another.
    const IPtr<DeferredRestartHandler> handler (new DeferredRestartHandler (host, messageThread.poster()), false);

    // Two restart requests before the run must produce one posted call. That call delivers both
    // flags ORed together, kParamValuesChanged | kLatencyChanged.
    CHECK (handler->restartComponent (Vst::kParamValuesChanged) == kResultOk);
    CHECK (handler->restartComponent (Vst::kLatencyChanged) == kResultOk);
    CHECK (handler->beginEdit (3) == kResultOk);
    CHECK (handler->performEdit (3, 0.5) == kResultOk);
    CHECK (handler->endEdit (3) == kResultOk);

    // The edits reach the host immediately and in order, before any restart.
    CHECK (host.calls == std::vector<std::string> { "begin 3", "perform 3", "end 3" });
    CHECK (messageThread.queue.size() == 1);

    messageThread.run();
    CHECK (host.calls.back() == "restart " + std::to_string (Vst::kParamValuesChanged | Vst::kLatencyChanged));

    // Once delivered, the pending flags are cleared, so a later request is posted and delivered
    // again with only its own flag.
    SECTION ("a request after the delivery is delivered again")
    {
        host.calls.clear();
        handler->restartComponent (Vst::kParamValuesChanged);
        messageThread.run();
        CHECK (host.calls == std::vector<std::string> { paramValuesChanged });
    }
}

TEST_CASE ("A pending restart still arrives when the controller has let go of the handler", "[vst3]")
{
    RecordingHostHandler host;
    PostedCalls messageThread;
    auto* handler = new DeferredRestartHandler (host, messageThread.poster());

    handler->restartComponent (Vst::kParamValuesChanged);
    // The only reference is released before the queue runs, and the queued restart must still
    // reach the host.
    handler->release();
    messageThread.run();

    CHECK (host.calls == std::vector<std::string> { paramValuesChanged });
}

TEST_CASE ("Once detached, nothing reaches the host, not even a restart still pending", "[vst3]")
{
    RecordingHostHandler host;
    PostedCalls messageThread;
    const IPtr<DeferredRestartHandler> handler (new DeferredRestartHandler (host, messageThread.poster()), false);

    handler->restartComponent (Vst::kParamValuesChanged);
    // Detaching before the run drops the pending restart. Later edits and restarts return
    // kResultFalse, and nothing new is posted.
    handler->detach();
    messageThread.run();

    CHECK (handler->performEdit (1, 0.25) == kResultFalse);
    CHECK (handler->restartComponent (Vst::kParamValuesChanged) == kResultFalse);
    CHECK (messageThread.queue.empty());
    CHECK (host.calls.empty());
}

TEST_CASE ("A restart that cannot be posted is refused, and the next one is posted again", "[vst3]")
{
    RecordingHostHandler host;
    PostedCalls messageThread;
    const IPtr<DeferredRestartHandler> handler (new DeferredRestartHandler (host, messageThread.poster()), false);

    messageThread.refuse = true;
    // A refused post makes restartComponent return kResultFalse. The refused kLatencyChanged flag
    // is not carried into the next delivery, which holds kParamValuesChanged alone.
    CHECK (handler->restartComponent (Vst::kLatencyChanged) == kResultFalse);

    messageThread.refuse = false;
    CHECK (handler->restartComponent (Vst::kParamValuesChanged) == kResultOk);
    messageThread.run();
    CHECK (host.calls == std::vector<std::string> { paramValuesChanged });
}

TEST_CASE ("The handler answers as a component handler itself and leaves other interfaces to the host's", "[vst3]")
{
    RecordingHostHandler host;
    PostedCalls messageThread;
    const IPtr<DeferredRestartHandler> handler (new DeferredRestartHandler (host, messageThread.poster()), false);

    void* object = nullptr;
    // Asking for IComponentHandler returns the handler itself. The release that follows balances
    // the reference the query hands out.
    REQUIRE (handler->queryInterface (Vst::IComponentHandler_iid, &object) == kResultOk);
    CHECK (object == static_cast<Vst::IComponentHandler*> (handler.get()));
    handler->release();

    // IComponentHandler2 is forwarded to the host's handler, so the result is the host's marker.
    REQUIRE (handler->queryInterface (Vst::IComponentHandler2_iid, &object) == kResultOk);
    CHECK (object == &host.handler2Marker);

    // Other interfaces give kNoInterface and clear the output pointer.
    CHECK (handler->queryInterface (Vst::IEditController_iid, &object) == kNoInterface);
    CHECK (object == nullptr);
}

namespace
{
struct NamedHost final : Vst::IHostApplication
{
    explicit NamedHost (const char* hostName) : name (hostName) {}

    tresult PLUGIN_API getName (Vst::String128 result) override
    {
        const auto utf16 = juce::String (name).toUTF16();
        // The name is copied as UTF-16 including its terminator into the 128-character buffer the
        // interface provides. The test names are all far shorter.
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
        const auto known = FUnknownPrivate::iidEqual (interfaceId, Vst::IHostApplication_iid);
        *object = known ? this : nullptr;
        return known ? kResultOk : kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    const char* name;
};

// JUCE's edit controller as the processor meets it: a listener that is also
// an IEditController. Only its component handler matters here.
struct ConnectingController final : juce::AudioProcessorListener, Vst::IEditController
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Only this method does anything. It keeps the handler it receives and counts how many times
    // one was set, so a test can tell whether the controller's handler was replaced.
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* newHandler) override
    {
        handler = newHandler;
        ++handlersSet;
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

    IPtr<Vst::IComponentHandler> handler;
    int handlersSet = 0;
};

// The calls JUCE's edit controller makes when it connects to the processor.
void connect (Vst3RestartDeferral& deferral, NamedHost& application, RecordingHostHandler& hostHandler,
              ConnectingController& controller)
{
    // The deferral is told the host's handler, then the host application it gets the name from,
    // and finally the listener that may receive the deferring handler.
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

    // The deferring handler is expected only for one host's name, in any letter case and with or
    // without a trailing version. Every other name, including the empty one, must leave the
    // controller's handler untouched (handlersSet stays 0).
    const auto cases = { Case { "Ardour", true }, Case { "ardour", true }, Case { "Ardour 8.12", true },
                         Case { "REAPER", false }, Case { "Cubase", false }, Case { "Bitwig Studio", false },
                         Case { "pluginval", false }, Case { "", false } };

    for (const auto& c : cases)
    {
        INFO (c.hostName);
        NamedHost application (c.hostName);
        RecordingHostHandler hostHandler;
        ConnectingController controller;
        Vst3RestartDeferral deferral;

        connect (deferral, application, hostHandler, controller);
        REQUIRE (controller.handlersSet == (c.deferred ? 1 : 0));

        if (c.deferred)
        {
            // Through the deferring handler, the edit reaches the host at once. The restart waits
            // in the posted queue, which this test never runs.
            controller.handler->performEdit (2, 0.5);
            controller.handler->restartComponent (Vst::kParamValuesChanged);
            CHECK (hostHandler.calls == std::vector<std::string> { "perform 2" });

            // Terminating, the controller stops listening: the handler is detached.
            deferral.listenerRemoved (&controller);
            // After listenerRemoved, the same handler refuses edits with kResultFalse.
            CHECK (controller.handler->performEdit (2, 0.75) == kResultFalse);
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
        // A listener that is not an edit controller is passed over. A controller added afterwards
        // still receives the deferring handler exactly once.
        deferral.listenerAdded (&listener);
        deferral.listenerAdded (&controller);
        CHECK (controller.handlersSet == 1);
    }

    SECTION ("no handler yet when the controller connects")
    {
        Vst3RestartDeferral deferral;
        // With no host handler there is nothing to wrap, so the controller's handler is never set,
        // even under the deferring host's name.
        deferral.hostHandlerKnown (nullptr);
        deferral.hostApplicationKnown (&application);
        deferral.listenerAdded (&controller);
        CHECK (controller.handlersSet == 0);
    }
}
