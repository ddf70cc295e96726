/*
 * A per-thread stack of watches, linked through each watch's outer pointer; announce tells only
 * the newest watch still alive on the calling thread.
 */
#include "CreatedProcessorWatch.h"

namespace
{
thread_local CreatedProcessorWatch* innermostWatch = nullptr;
} // namespace

CreatedProcessorWatch::CreatedProcessorWatch() noexcept
    : outer (innermostWatch)
{
    innermostWatch = this;
}

CreatedProcessorWatch::~CreatedProcessorWatch()
{
    // Watches on one thread must end in reverse order of creation, or this restores a watch that
    // is already gone.
    innermostWatch = outer;
}

void CreatedProcessorWatch::announce (juce::AudioProcessor& processor)
{
    if (innermostWatch != nullptr)
        innermostWatch->processorCreated (processor);
}
