#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// The opaque parts of a picture that never change, drawn once into an image in
// device pixels and copied, never resampled, onto the screen. They are drawn again
// only for another scale (a move to another screen can change it) or size.
class CachedBackdrop
{
public:
    explicit CachedBackdrop (std::function<void (juce::Graphics&)> paintBackdrop);

    // Covers (0, 0, width, height) of g with the backdrop, as painting it there would.
    void draw (juce::Graphics& g, int width, int height);

private:
    const juce::Image& atScale (float scale, int width, int height);

    std::function<void (juce::Graphics&)> paint;
    juce::Image image;
    float imageScale = 0.0f;
};
