/*
 * Wraps the host's component handler so that restart requests from JUCE's edit controller reach
 * the host later, from the message thread. Vst3RestartDeferral learns the host's name in
 * hostApplicationKnown and its handler in hostHandlerKnown. When the edit controller then
 * registers as a listener, listenerAdded hands that controller a DeferredRestartHandler in place
 * of the host's handler. Edits are forwarded at once. Restart flags collect in one atomic until a
 * single posted delivery passes them on. Detaching clears the host under a lock, so a delivery
 * still queued or a forwarded call made later reaches nothing.
 */
#include "Vst3RestartDeferral.h"

#include <iterator>

using namespace Steinberg;

bool hostDeadlocksOnRestartDuringItsCalls (const juce::String& hostName)
{
    // Matches any host name beginning with "Ardour", in any letter case.
    return hostName.startsWithIgnoreCase ("Ardour");
}

DeferredRestartHandler::DeferredRestartHandler (Vst::IComponentHandler& hostHandler, Post postToMessageThread)
    : host (&hostHandler), post (std::move (postToMessageThread))
{
}

void DeferredRestartHandler::detach()
{
    const std::lock_guard<std::mutex> lock (hostLock);
    host = nullptr;
    pendingFlags = 0;
}

IPtr<Vst::IComponentHandler> DeferredRestartHandler::attachedHost() const
{
    const std::lock_guard<std::mutex> lock (hostLock);
    return host;
}

tresult PLUGIN_API DeferredRestartHandler::beginEdit (Vst::ParamID id)
{
    const auto target = attachedHost();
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

    // One delivery is pending at a time; later requests join it.
    if (pendingFlags.fetch_or (flags) != 0)
        return kResultOk;

    // The posted function holds its own reference, so the handler outlives the caller's release
    // until the delivery has run.
    const IPtr<DeferredRestartHandler> self (this);

    if (post ([self] { self->deliverPendingRestart(); }))
        return kResultOk;

    // Nothing was posted, so the flags are cleared; otherwise every later request would join a
    // delivery that never comes.
    pendingFlags = 0;
    return kResultFalse;
}

void DeferredRestartHandler::deliverPendingRestart()
{
    // Takes every flag gathered since the post and resets the pending state, so the next request
    // posts afresh.
    const auto flags = pendingFlags.exchange (0);

    if (const auto target = attachedHost(); target != nullptr && flags != 0)
        target->restartComponent (flags);
}

tresult PLUGIN_API DeferredRestartHandler::queryInterface (const TUID interfaceId, void** object)
{
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid) || FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler_iid))
    {
        addRef();
        *object = static_cast<Vst::IComponentHandler*> (this);
        return kResultOk;
    }

    // Interfaces this class does not implement come from the host's handler, with the host's own
    // reference counting.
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
    const auto remaining = --references;

    if (remaining == 0)
        delete this;

    return remaining;
}

//==============================================================================
Vst3RestartDeferral::~Vst3RestartDeferral()
{
    detachDeferredHandler();
}

void Vst3RestartDeferral::hostApplicationKnown (FUnknown* context)
{
    deferRestarts = false;

    Vst::IHostApplication* queried = nullptr;

    if (context == nullptr
        || context->queryInterface (Vst::IHostApplication_iid, reinterpret_cast<void**> (&queried)) != kResultOk
        || queried == nullptr)
        return;

    // Passing false adopts the reference that queryInterface added, without adding another.
    const IPtr<Vst::IHostApplication> application (queried, false);
    Vst::String128 name {};

    if (application->getName (name) != kResultOk)
        return;

    // A name that fills the whole field comes without a terminator.
    name[std::size (name) - 1] = 0;
    deferRestarts = hostDeadlocksOnRestartDuringItsCalls (juce::String (juce::CharPointer_UTF16 (
        reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
}

void Vst3RestartDeferral::hostHandlerKnown (FUnknown* handler)
{
    // Cleared first, so a handler that fails the query leaves no earlier one behind.
    hostHandler = nullptr;

    Vst::IComponentHandler* queried = nullptr;

    if (handler != nullptr
        && handler->queryInterface (Vst::IComponentHandler_iid, reinterpret_cast<void**> (&queried)) == kResultOk
        && queried != nullptr)
        hostHandler = IPtr<Vst::IComponentHandler> (queried, false);
}

void Vst3RestartDeferral::listenerAdded (juce::AudioProcessorListener* listener)
{
    auto* controller = dynamic_cast<Vst::IEditController*> (listener);

    // Only the first controller gets a deferring handler, and only in a host that needs one.
    if (! deferRestarts || controller == nullptr || hostHandler == nullptr || deferredHandler != nullptr)
        return;

    // Passing false adopts the handler's starting reference of one.
    deferredHandler = IPtr<DeferredRestartHandler> (
        new DeferredRestartHandler (*hostHandler,
                                    [] (std::function<void()> function)
                                    { return juce::MessageManager::callAsync (std::move (function)); }),
        false);

    controller->setComponentHandler (deferredHandler);
    deferringController = listener;
}

void Vst3RestartDeferral::listenerRemoved (juce::AudioProcessorListener* listener)
{
    if (listener != nullptr && listener == deferringController)
        detachDeferredHandler();
}

void Vst3RestartDeferral::detachDeferredHandler()
{
    // Detaching before the reference is dropped keeps a queued delivery, which may still hold the
    // handler, from reaching the host.
    if (deferredHandler != nullptr)
        deferredHandler->detach();

    deferredHandler = nullptr;
    deferringController = nullptr;
}
