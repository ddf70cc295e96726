// Processor-side code that calls into the editor, which the layer check must catch.
#include "editor/EditorText.h"

juce::String captionFromTheEditor()
{
    return EditorText::latencyText (73);
}
