/*
 * Keeps a plug-in's restart requests from reaching the host inside the host's own calls.
 * Vst3RestartDeferral learns the host's name, context and handler, then wraps the handler in a
 * DeferredRestartHandler and gives that to JUCE's edit controller. Restart flags gather in the
 * handler's pendingFlags. Its wake goes through a shared Route, which holds the wake until the
 * instance is prepared, then sends it through a RunLoopWaker on the host's run loop or posts it to
 * the message thread. Either path ends in deliverPending, which passes the joined flags on, and
 * detaching route then handler on the host's thread ends delivery.
 */
#include "Vst3RestartDeferral.h"

#include <iterator>
#include <thread>
#include <utility>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <cstdint>
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

using namespace Steinberg;

namespace
{
template <typename Interface>
IPtr<Interface> queryFrom (FUnknown* object, const TUID interfaceId)
{
    Interface* queried = nullptr;

    if (object == nullptr || object->queryInterface (interfaceId, reinterpret_cast<void**> (&queried)) != kResultOk)
        return nullptr;

    // The false adopts the reference queryInterface already added, so the IPtr's single release
    // balances it; a null object or a refused query gives null instead.
    return IPtr<Interface> (queried, false);
}

// Drops one reference; the last one ends the object.
template <typename EndObject>
uint32 dropReference (std::atomic<uint32>& references, EndObject&& endObject)
{
    const auto remaining = --references;

    // The atomic decrement gives zero to exactly one caller, so only that thread ends the object
    // even when releases race.
    if (remaining == 0)
        endObject();

    return remaining;
}
} // namespace

bool hostDeadlocksOnRestartDuringItsCalls (const juce::String& hostName)
{
    // Case is ignored and only the start is compared, so any name beginning with this word turns
    // deferral on.
    return hostName.startsWithIgnoreCase ("Ardour");
}

DeferredRestartHandler::DeferredRestartHandler (Vst::IComponentHandler& hostHandler, Wake wakeToUse)
    : host (&hostHandler), wake (std::move (wakeToUse))
{
}

void DeferredRestartHandler::detach()
{
    const std::lock_guard<std::mutex> lock (hostLock);
    host = nullptr;
    // Clearing the flags too means a wake already on its way finds nothing in deliverPending, and
    // its restart never reaches the host.
    pendingFlags = 0;
}

IPtr<Vst::IComponentHandler> DeferredRestartHandler::attachedHost() const
{
    const std::lock_guard<std::mutex> lock (hostLock);
    // The copy, taken under the lock, holds its own reference, so the host's handler stays alive
    // for the caller's whole call even if detach clears host meanwhile.
    return host;
}

tresult PLUGIN_API DeferredRestartHandler::beginEdit (Vst::ParamID id)
{
    const auto target = attachedHost();
    // Once detached, edits are refused with kResultFalse rather than passed on.
    return target != nullptr ? target->beginEdit (id) : kResultFalse;
}

tresult PLUGIN_API DeferredRestartHandler::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    const auto target = attachedHost();
    return target != nullptr ? target->performEdit (id, value) : kResultFalse;
}

tresult PLUGIN_API DeferredRestartHandler::endEdit (Vst::ParamID id)
{
    const auto target = attachedHost();
    return target != nullptr ? target->endEdit (id) : kResultFalse;
}

tresult PLUGIN_API DeferredRestartHandler::restartComponent (int32 flags)
{
    if (attachedHost() == nullptr)
        return kResultFalse;

    // Later requests join the pending one, whose wake is on its way.
    if (pendingFlags.fetch_or (flags) != 0)
        return kResultOk;

    // Only the first request since the last delivery wakes: flags 1 then 4 leave pendingFlags at 5
    // with one wake, and deliverPending sends 5.
    if (wake())
        return kResultOk;

    // A wake that could not be sent must not stay pending, or every later request would join it
    // and none would wake again.
    pendingFlags = 0;
    return kResultFalse;
}

void DeferredRestartHandler::deliverPending()
{
    // Taking and clearing in one step means a request arriving after this sees 0 and sends a new
    // wake instead of being lost.
    const auto flags = pendingFlags.exchange (0);

    // No flags, as after detach, means nothing is sent.
    if (const auto target = attachedHost(); target != nullptr && flags != 0)
        target->restartComponent (flags);
}

tresult PLUGIN_API DeferredRestartHandler::queryInterface (const TUID interfaceId, void** object)
{
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid) || FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler_iid))
    {
        // Only FUnknown and IComponentHandler are answered by this object, and each answer adds
        // the reference the caller must release.
        addRef();
        *object = static_cast<Vst::IComponentHandler*> (this);
        return kResultOk;
    }

    // The object returned here is the host's own, not this wrapper.
    if (const auto target = attachedHost(); target != nullptr)
        return target->queryInterface (interfaceId, object);

    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API DeferredRestartHandler::addRef()
{
    return ++references;
}

uint32 PLUGIN_API DeferredRestartHandler::release()
{
    // The count starts at 1 for the maker, so the maker's release alone ends an object nobody else
    // took.
    return dropReference (references, [this] { delete this; });
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
RunLoopWaker::RunLoopWaker (int fd, std::function<void()> onWakeToUse) : eventFd (fd), onWake (std::move (onWakeToUse))
{
}

// The eventfd belongs to the waker from its construction and closes only when the last reference
// goes.
RunLoopWaker::~RunLoopWaker()
{
    ::close (eventFd);
}

IPtr<RunLoopWaker> RunLoopWaker::attach (Linux::IRunLoop& loop, std::function<void()> onWake)
{
    // Non-blocking so that wake and onFDIsSet never stall; close-on-exec keeps the descriptor out
    // of started processes.
    const auto fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    if (fd < 0)
        return nullptr;

    const IPtr<RunLoopWaker> waker (new RunLoopWaker (fd, std::move (onWake)), false);

    // On refusal the only IPtr goes out of scope, dropping the last reference, and the destructor
    // closes fd.
    if (loop.registerEventHandler (waker, fd) != kResultOk)
        return nullptr;

    // loop is set only after registration succeeded, so detach unregisters only what was
    // registered.
    waker->loop = &loop;
    return waker;
}

bool RunLoopWaker::wake() noexcept
{
    // eventfd adds each written 1 to its counter and one read empties it, so any number of wakes
    // before a read cost one onWake call.
    const std::uint64_t one = 1;

    // A full counter is a wake still unread.
    return ::write (eventFd, &one, sizeof (one)) == (ssize_t) sizeof (one) || errno == EAGAIN;
}

void RunLoopWaker::detach()
{
    // Cleared first, so a read already signalled calls nothing.
    onWake = nullptr;

    // The exchange leaves loop null, so a second detach does not unregister again.
    if (const auto registeredWith = std::exchange (loop, nullptr); registeredWith != nullptr)
        registeredWith->unregisterEventHandler (this);
}

void PLUGIN_API RunLoopWaker::onFDIsSet (Linux::FileDescriptor)
{
    std::uint64_t wakes = 0;

    // The read empties the counter so the descriptor stops signalling; a failed read skips onWake.
    if (::read (eventFd, &wakes, sizeof (wakes)) == (ssize_t) sizeof (wakes) && onWake)
        onWake();
}

tresult PLUGIN_API RunLoopWaker::queryInterface (const TUID interfaceId, void** object)
{
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid) || FUnknownPrivate::iidEqual (interfaceId, Linux::IEventHandler_iid))
    {
        addRef();
        *object = static_cast<Linux::IEventHandler*> (this);
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API RunLoopWaker::addRef()
{
    return ++references;
}

uint32 PLUGIN_API RunLoopWaker::release()
{
    return dropReference (references, [this] { delete this; });
}
#endif

//==============================================================================
class Vst3RestartDeferral::Route
{
public:
    Route (std::thread::id hostThreadToUse, IPtr<FUnknown> context, IPtr<FUnknown> handler, Post postToUse)
        : hostThread (hostThreadToUse), hostContext (std::move (context)), hostHandler (std::move (handler)),
          post (std::move (postToUse))
    {
    }

    void deliverTo (IPtr<DeferredRestartHandler> handler)
    {
        const std::lock_guard<std::mutex> lock (routeLock);
        target = std::move (handler);
    }

    // Any thread, for the deferring handler.
    bool wake()
    {
        const std::lock_guard<std::mutex> lock (routeLock);

        // Before the instance is prepared, a wake is only remembered in held and reported as sent,
        // so the handler keeps its flags pending.
        if (! prepared)
        {
            held = true;
            return true;
        }

        return sendWake();
    }

    // The host's thread.
    void instancePrepared()
    {
        const std::lock_guard<std::mutex> lock (routeLock);
        prepared = true;

        // The exchange clears held, so several wakes held before preparing become one send.
        if (std::exchange (held, false))
            sendWake();
    }

    // The host's thread: nothing more reaches the host or its loop.
    void detach()
    {
        const std::lock_guard<std::mutex> lock (routeLock);
        target = nullptr;
        prepared = false;
        held = false;

#if JUCE_LINUX || JUCE_BSD
        // Unregistering here, on the host's thread, meets RunLoopWaker::detach's requirement.
        if (const auto waker = std::exchange (runLoopWaker, nullptr); waker != nullptr)
            waker->detach();
#endif
    }

private:
    // Through the host's run loop if there is one, else the message thread.
    bool sendWake()
    {
#if JUCE_LINUX || JUCE_BSD
        // A loop may be offered only later: the host's thread looks again.
        if (runLoopWaker == nullptr && std::this_thread::get_id() == hostThread)
            attachToHostRunLoop();

        if (runLoopWaker != nullptr)
            return runLoopWaker->wake();
#endif

        // The lambda's own reference keeps the handler alive until the posted call runs, even
        // after detach; deliverPending then finds no host. A refused post returns false, and
        // restartComponent clears the flags.
        return target != nullptr && post ([handler = target] { handler->deliverPending(); });
    }

#if JUCE_LINUX || JUCE_BSD
    void attachToHostRunLoop()
    {
        // The host context is asked first, then the handler.
        auto loop = queryFrom<Linux::IRunLoop> (hostContext, Linux::IRunLoop_iid);

        if (loop == nullptr)
            loop = queryFrom<Linux::IRunLoop> (hostHandler, Linux::IRunLoop_iid);

        // Without a target the loop would have nothing to deliver to, so no waker is made.
        if (loop != nullptr && target != nullptr)
            runLoopWaker = RunLoopWaker::attach (*loop, [handler = target] { handler->deliverPending(); });
    }

    IPtr<RunLoopWaker> runLoopWaker;
#endif

    const std::thread::id hostThread;
    const IPtr<FUnknown> hostContext;
    const IPtr<FUnknown> hostHandler;
    const Post post;
    std::mutex routeLock;
    IPtr<DeferredRestartHandler> target;
    bool prepared = false;
    bool held = false;
};

//==============================================================================
Vst3RestartDeferral::Vst3RestartDeferral()
    : Vst3RestartDeferral ([] (std::function<void()> function) { return juce::MessageManager::callAsync (std::move (function)); })
{
}

Vst3RestartDeferral::Vst3RestartDeferral (Post postToMessageThread) : post (std::move (postToMessageThread))
{
}

Vst3RestartDeferral::~Vst3RestartDeferral()
{
    detachDeferredHandler();
}

void Vst3RestartDeferral::hostApplicationKnown (FUnknown* context)
{
    // Reset first, so a context without a readable name leaves deferral off.
    deferRestarts = false;
    hostContext = context;

    const auto application = queryFrom<Vst::IHostApplication> (context, Vst::IHostApplication_iid);
    Vst::String128 name {};

    if (application == nullptr || application->getName (name) != kResultOk)
        return;

    // A name that fills the whole field comes without a terminator.
    name[std::size (name) - 1] = 0;
    deferRestarts = hostDeadlocksOnRestartDuringItsCalls (juce::String (juce::CharPointer_UTF16 (
        reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
}

void Vst3RestartDeferral::hostHandlerKnown (FUnknown* handler)
{
    // Only the IComponentHandler interface is kept; a handler without it leaves hostHandler null
    // and listenerAdded does nothing.
    hostHandler = queryFrom<Vst::IComponentHandler> (handler, Vst::IComponentHandler_iid);
}

void Vst3RestartDeferral::listenerAdded (juce::AudioProcessorListener* listener)
{
    auto* controller = dynamic_cast<Vst::IEditController*> (listener);

    // One deferring handler at a time: a second controller, a host that does not need deferral, or
    // an unknown handler leaves everything unchanged.
    if (! deferRestarts || controller == nullptr || hostHandler == nullptr || deferredHandler != nullptr)
        return;

    // The adding thread is recorded as the host's thread, the only one on which sendWake looks for
    // a run loop.
    route = std::make_shared<Route> (std::this_thread::get_id(), hostContext, hostHandler, post);
    // The wake holds its own shared_ptr to the route, so the route lives as long as the handler
    // does.
    deferredHandler = IPtr<DeferredRestartHandler> (
        new DeferredRestartHandler (*hostHandler, [sharedRoute = route] { return sharedRoute->wake(); }), false);
    // sendWake needs the target; without it a wake would post nothing and fail.
    route->deliverTo (deferredHandler);

    controller->setComponentHandler (deferredHandler);
    deferringController = listener;
}

void Vst3RestartDeferral::instancePrepared()
{
    if (route != nullptr)
        route->instancePrepared();
}

void Vst3RestartDeferral::listenerRemoved (juce::AudioProcessorListener* listener)
{
    // Null and every listener other than the deferring controller are ignored.
    if (listener != nullptr && listener == deferringController)
        detachDeferredHandler();
}

void Vst3RestartDeferral::detachDeferredHandler()
{
    // Route first, so no new wake goes out, then the handler, so a wake already sent delivers
    // nothing.
    if (route != nullptr)
        route->detach();

    if (deferredHandler != nullptr)
        deferredHandler->detach();

    route = nullptr;
    deferredHandler = nullptr;
    deferringController = nullptr;
}
