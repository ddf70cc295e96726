/*
 * Lets screen readers read what a painted readout shows. Each element gives its accessibility
 * handler a read-only value object that calls the element's own text and number functions at every
 * query, so the value follows the window without being pushed to it. The two subclasses only fix
 * the title and description: the gain-reduction one passes a number, and the status one takes its
 * value from its text.
 */
#include "ReadoutElement.h"

namespace
{
class ShownValue : public juce::AccessibilityValueInterface
{
public:
    ShownValue (const std::function<juce::String()>& shownText, const std::function<double()>& shownNumber)
        : text (shownText), number (shownNumber)
    {
    }

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return text(); }
    // With no number function, the text's leading number stands in: "4.2 dB" reads as 4.2, and a
    // status like "Saved: Drums" reads as 0.
    double getCurrentValue() const override { return number ? number() : text().getDoubleValue(); }
    void setValue (double) override {}
    void setValueAsString (const juce::String&) override {}
    AccessibleValueRange getRange() const override { return {}; }

private:
    // These refer to the element's own function members rather than copying them.
    const std::function<juce::String()>& text;
    const std::function<double()>& number;
};
} // namespace

ReadoutElement::ReadoutElement (const juce::String& title, const juce::String& description,
                                std::function<juce::String()> shownText, std::function<double()> shownNumber)
    : text (std::move (shownText)), number (std::move (shownNumber))
{
    setTitle (title);
    setDescription (description);
    setInterceptsMouseClicks (false, false);
}

std::unique_ptr<juce::AccessibilityHandler> ReadoutElement::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ShownValue> (text, number) });
}

GainReductionReadout::GainReductionReadout (std::function<juce::String()> shownText, std::function<double()> reading)
    : ReadoutElement ("Gain reduction", "How far the compressor is turning the signal down, smoothed as the meter shows it.",
                      std::move (shownText), std::move (reading))
{
}

StatusReadout::StatusReadout (std::function<juce::String()> shownText)
    : ReadoutElement ("Status", "Hints for the chosen preset, and the results of saving, importing and level matching.",
                      std::move (shownText))
{
}
