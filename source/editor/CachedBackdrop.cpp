/*
 * Keeps the backdrop as an image in device pixels, painting it through the stored callback only
 * when the scale or pixel size changes. draw reads the context's scale and asks atScale for a
 * matching image, then copies it onto the screen.
 */
#include "CachedBackdrop.h"

#include <cmath>

CachedBackdrop::CachedBackdrop (std::function<void (juce::Graphics&)> paintBackdrop) : paint (std::move (paintBackdrop))
{
}

void CachedBackdrop::draw (juce::Graphics& g, int width, int height)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& kept = atScale (scale, width, height);

    // One kept pixel per device pixel: a plain copy, never resampled.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // Scaling by 1/scale undoes the context's own scale, so each image pixel lands on one device
    // pixel.
    g.drawImageTransformed (kept, juce::AffineTransform::scale (1.0f / scale));
}

const juce::Image& CachedBackdrop::atScale (float scale, int width, int height)
{
    // Rounds up, with at least one pixel per side: scale 1.5 and width 333 give ceil(499.5) = 500.
    const juce::Rectangle<int> devicePixels { juce::jmax (1, (int) std::ceil (scale * (float) width)),
                                              juce::jmax (1, (int) std::ceil (scale * (float) height)) };

    if (image.isNull() || scale != imageScale || image.getBounds() != devicePixels)
    {
        image = juce::Image (juce::Image::RGB, devicePixels.getWidth(), devicePixels.getHeight(), false);
        imageScale = scale;

        juce::Graphics g (image);
        // Lets the callback paint in design units while filling every device pixel.
        g.addTransform (juce::AffineTransform::scale (scale));
        paint (g);
    }

    return image;
}
