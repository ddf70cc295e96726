// The preset selector, Save As and Import, driven through the selector itself and
// through the halves of Save As and Import that take the dialog's result. Every
// test works in preset folders of its own under the temporary directory.
#include "EditorParts.h"
#include "HeadlessWindow.h"
#include "RecordingNotifier.h"
#include "RenamedState.h"
#include "editor/CorvallineEditor.h"

#include <catch2/catch.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Catch
{
// Lets Catch print juce::String operands, quoted, when a comparison fails.
template <>
struct StringMaker<juce::String>
{
    static std::string convert (const juce::String& s) { return "\"" + s.toStdString() + "\""; }
};
} // namespace Catch

namespace
{
// The status a new editor shows. Tests compare against it to show that a failed or cancelled
// action left the status untouched.
constexpr auto initialStatus = "Start here. Adjust threshold for 1-2 dB of gain reduction.";

// Writes a valid preset file as another instance of the plug-in would.
void writePreset (const juce::File& file, float thresholdDb)
{
    // The parent folder is created first. Only the threshold is changed from the defaults, so each
    // file can be identified by its threshold once loaded.
    REQUIRE (file.getParentDirectory().createDirectory().wasOk());
    Corvalline author;
    author.setParameterPlain ("threshold", thresholdDb);
    REQUIRE (author.savePresetToFile (file));
}

// The selector's list, one line per entry: "# heading", "---" or "<id> <text>".
juce::StringArray menuLines (juce::ComboBox& box)
{
    juce::StringArray lines;

    // Walks the root menu's items in menu order.
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
            lines.add ("---");
        else if (item.isSectionHeader)
            lines.add ("# " + item.text);
        else
            lines.add (juce::String (item.itemID) + " " + item.text);
    }

    return lines;
}

juce::String menuText (juce::ComboBox& box)
{
    return menuLines (box).joinIntoString ("\n");
}

// Builds the exact menu text with no user presets: one heading, then the factory presets with IDs
// from 1 in getFactoryPresets order.
juce::String factoryMenuText()
{
    juce::StringArray lines { "# FACTORY / STARTING POINTS" };
    int id = 1;

    for (const auto& preset : getFactoryPresets())
        lines.add (juce::String (id++) + " " + preset.name);

    return lines.joinIntoString ("\n");
}

struct PresetRowFixture
{
    // The destructor body runs before the members are destroyed, so the folders are deleted while
    // the editor still exists.
    ~PresetRowFixture() { root.deleteRecursively(); }

    float parameter (const char* id) const { return processor.getParameterPlain (id); }

    juce::ComboBox& presetBox() { return childOf<juce::ComboBox> (*editor, "Preset"); }
    juce::Slider& thresholdKnob() { return childOf<juce::Slider> (*editor, "Threshold"); }
    juce::String statusText() { return screenReaderValue (*editor, "Status").getCurrentValueAsString(); }

    // Synchronous notification makes the selector's change handling finish before choose returns.
    void choose (int itemId) { presetBox().setSelectedId (itemId, juce::sendNotificationSync); }

    // The IDs of the entries with this text, in the menu's order.
    juce::Array<int> idsOfItems (const juce::String& text)
    {
        // Entries with ID 0 are skipped, so a heading with the same text is not counted.
        juce::Array<int> ids;

        for (juce::PopupMenu::MenuItemIterator it (*presetBox().getRootMenu()); it.next();)
            if (it.getItem().text == text && it.getItem().itemID != 0)
                ids.add (it.getItem().itemID);

        return ids;
    }

    int idOfItem (const juce::String& text)
    {
        const auto ids = idsOfItems (text);
        // Fails the test unless exactly one entry has this text. Duplicate names have to go
        // through idsOfItems.
        REQUIRE (ids.size() == 1);
        return ids.getFirst();
    }

    // A unique name: CTest runs the test cases as parallel processes.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("corvalline-presetrow-test-" + juce::Uuid().toString());
    // Neither folder is created here. Each test creates them itself or lets writePreset or Save As
    // do it.
    juce::File saveFolder = root.getChildFile ("save/Presets");
    juce::File scanFolder = root.getChildFile ("scan/Presets");
    juce::File elsewhere = root.getChildFile ("elsewhere");
    Corvalline processor;
    // Points into the RecordingNotifier owned by the current editor. openEditor replaces it, and
    // it must not be used once the editor is gone.
    RecordingNotifier* notifier = nullptr; // the open editor's
    // Members are initialised in declaration order, so everything openEditor reads is declared
    // above this line.
    std::unique_ptr<CorvallineEditor> editor = openEditor();
    // Screen readers reach the editor only in a window.
    std::unique_ptr<HeadlessWindow> window = std::make_unique<HeadlessWindow> (*editor);

    std::unique_ptr<CorvallineEditor> openEditor()
    {
        auto recorder = std::make_unique<RecordingNotifier>();
        // The pointer is taken before ownership moves into the editor.
        notifier = recorder.get();
        return std::make_unique<CorvallineEditor> (processor, CorvallineEditor::PresetFolders { saveFolder, scanFolder },
                                                   std::move (recorder),
                                                   CorvallineEditor::WindowPlace { root.getChildFile ("Window.settings"), {} });
    }

    void answerReplaceQuestion (bool replace)
    {
        // Takes the pending answer out, leaving null, and calls it. A second question therefore
        // needs a new pending answer.
        REQUIRE (notifier->pendingAnswer != nullptr);
        std::exchange (notifier->pendingAnswer, nullptr) (replace);
    }

    // A new editor finds the folders' present content, as reopening the window does.
    void reopenEditor()
    {
        // The window refers to the editor, so it is destroyed first. The old editor is gone before
        // the new one scans the folders.
        window.reset();
        editor.reset();
        editor = openEditor();
        window = std::make_unique<HeadlessWindow> (*editor);
    }
};
} // namespace

TEST_CASE ("Preset folders lie under the user's application data folder", "[presetrow]")
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto folders = CorvallineEditor::PresetFolders::defaults();

    // Both folders share the Corvalline and Presets parts and differ only in the folder above
    // them.
    CHECK (folders.saveFolder == appData.getChildFile ("Tarnwick").getChildFile ("Corvalline").getChildFile ("Presets"));
    CHECK (folders.scanOnlyFolder == appData.getChildFile ("Pelidor").getChildFile ("Corvalline").getChildFile ("Presets"));
}

TEST_CASE ("A new editor lists the factory presets and selects the starting one", "[presetrow]")
{
    PresetRowFixture f;
    // Covers three starting situations: the folders do not exist, they are empty, or they hold
    // only files that must not be listed.
    const auto situation = GENERATE (as<std::string>(), "no folders", "empty folders", "no preset files");

    if (situation != "no folders")
    {
        REQUIRE (f.saveFolder.createDirectory().wasOk());
        REQUIRE (f.scanFolder.createDirectory().wasOk());
    }

    // None of these may appear in the menu: other extensions, a directory named with the preset
    // extension, and a valid preset one folder down.
    if (situation == "no preset files")
    {
        REQUIRE (f.saveFolder.getChildFile ("notes.txt").replaceWithText ("x"));
        REQUIRE (f.saveFolder.getChildFile ("Drums.corvalline.bak").replaceWithText ("x"));
        REQUIRE (f.scanFolder.getChildFile ("Folder.corvalline").createDirectory().wasOk());
        writePreset (f.scanFolder.getChildFile ("Nested").getChildFile ("Deep.corvalline"), -30.0f);
    }

    // Reopening makes the editor scan the folders as they are now.
    f.reopenEditor();

    INFO (situation);
    CHECK (menuText (f.presetBox()) == factoryMenuText());
    CHECK (f.presetBox().getText() == "Init / Gentle Glue");
    CHECK (f.presetBox().getSelectedId() == 1);
}

TEST_CASE ("User preset files from both folders are listed after the factory presets", "[presetrow]")
{
    PresetRowFixture f;
    // The extension is written in different cases. All four presets are listed, and readme.txt is
    // not.
    writePreset (f.saveFolder.getChildFile ("Drums.CORVALLINE"), -31.0f);
    writePreset (f.saveFolder.getChildFile ("Keys.corvalline"), -32.0f);
    writePreset (f.scanFolder.getChildFile ("Keys.corvalline"), -33.0f);
    writePreset (f.scanFolder.getChildFile ("Old.Corvalline"), -34.0f);
    REQUIRE (f.scanFolder.getChildFile ("readme.txt").replaceWithText ("x"));

    f.reopenEditor();
    const auto lines = menuLines (f.presetBox());

    // 13 factory lines (heading plus 12 presets), then a separator and a heading, then 4 user
    // entries.
    REQUIRE (lines.size() == 13 + 2 + 4);
    CHECK (juce::StringArray (lines.begin(), 13).joinIntoString ("\n") == factoryMenuText());
    CHECK (lines[13] == "---");
    CHECK (lines[14] == "# YOUR PRESETS");

    // IDs count up from 1001; the save folder's files come first, each folder in
    // the order its listing returned them.
    juce::StringArray names;

    for (int i = 0; i < 4; ++i)
    {
        const auto line = lines[15 + i];
        // IDs 1001 to 1004, in menu order.
        CHECK (line.upToFirstOccurrenceOf (" ", false, false).getIntValue() == 1001 + i);
        names.add (line.fromFirstOccurrenceOf (" ", false, false));
    }

    // Each folder's names are sorted before comparison, so the order of the directory listing does
    // not matter.
    auto saveFolderNames = juce::StringArray (names.begin(), 2);
    auto scanFolderNames = juce::StringArray (names.begin() + 2, 2);
    saveFolderNames.sort (false);
    scanFolderNames.sort (false);
    CHECK (saveFolderNames == juce::StringArray { "Drums", "Keys" });
    CHECK (scanFolderNames == juce::StringArray { "Keys", "Old" });

    SECTION ("each entry loads its own file, and stays selected through the next refresh")
    {
        // The save folder's Keys comes first. Reselecting an entry by its name would
        // pick the first of two.
        const auto keys = f.idsOfItems ("Keys");
        REQUIRE (keys.size() == 2);
        // Each ID is paired with the threshold its file was written with. Taking the two Keys
        // entries in reverse order checks that each ID loads its own file.
        const std::pair<int, float> entries[] {
            { f.idOfItem ("Drums"), -31.0f }, { keys[1], -33.0f }, { keys[0], -32.0f }, { f.idOfItem ("Old"), -34.0f }
        };

        for (const auto& [id, thresholdDb] : entries)
        {
            INFO ("entry " << id);
            f.choose (id);
            // A refresh must keep the chosen ID, not move to the first entry with the same name.
            f.editor->timerCallback();
            CHECK (f.parameter ("threshold") == thresholdDb);
            CHECK (f.presetBox().getSelectedId() == id);
        }

        CHECK (f.statusText() == "User preset loaded. Adjust threshold to suit your source.");
        CHECK (f.presetBox().getText() == "Old");
        CHECK (f.notifier->warnings.isEmpty());
    }
}

TEST_CASE ("Choosing a factory preset applies it and shows its hint", "[presetrow]")
{
    PresetRowFixture f;

    struct Row
    {
        int itemId;
        const char* name;
        float thresholdDb;
        float mixPercent;
        const char* hint;
    };

    // Rows are the item ID, the preset name, the expected threshold and mix, and the hint shown in
    // the status line.
    const auto row = GENERATE (values<Row> ({
        { 5, "Drums / Parallel Crush", -28.0f, 35.0f, "Aggressive wet compression blended with the dry drums." },
        { 12, "Master / Light Touch", -12.0f, 100.0f, "Very gentle ratio. Aim for less than 1 dB reduction." },
    }));

    f.choose (row.itemId);

    INFO (row.name);
    CHECK (f.parameter ("threshold") == row.thresholdDb);
    CHECK (f.parameter ("mix") == row.mixPercent);
    CHECK (f.processor.getCurrentPresetName() == row.name);
    // A factory preset's hint replaces the status line.
    CHECK (f.statusText() == row.hint);
    CHECK (f.presetBox().getSelectedId() == row.itemId);

    SECTION ("a host state restored before the next refresh is followed, whatever its name")
    {
        // Restores state carrying this name. The next timer tick must switch the selector to it
        // even though the user never chose it.
        restoreStateNamed (f.processor, "Init / Gentle Glue");
        f.editor->timerCallback();
        CHECK (f.presetBox().getText() == "Init / Gentle Glue");
    }
}

TEST_CASE ("The selector keeps the chosen preset while the user edits", "[presetrow]")
{
    PresetRowFixture f;
    f.choose (4);
    REQUIRE (f.processor.getCurrentPresetName() == "Drums / Punch");

    // Editing a parameter must not clear or change the selected preset.
    f.thresholdKnob().setValue (-40.0, juce::sendNotificationSync);
    REQUIRE (f.parameter ("threshold") == -40.0f);
    f.editor->timerCallback();

    CHECK (f.presetBox().getText() == "Drums / Punch");
    CHECK (f.presetBox().getSelectedId() == 4);

    SECTION ("choosing the selected entry again does not re-apply it")
    {
        f.choose (4);
        // The threshold keeps the edited -40 instead of returning to the preset's value.
        CHECK (f.parameter ("threshold") == -40.0f);
    }
}

TEST_CASE ("A listed preset that can no longer be loaded is reported", "[presetrow]")
{
    PresetRowFixture f;
    const auto file = f.saveFolder.getChildFile ("Gone.corvalline");
    writePreset (file, -31.0f);
    f.reopenEditor();
    // Puts Vocals / Steady Lead, with threshold -22, in effect first, so the failed load below has
    // a known state to keep.
    f.choose (6);
    const auto statusBefore = f.statusText();
    // The file is deleted after the listing was built, so its entry is still in the menu.
    REQUIRE (file.deleteFile());

    f.choose (f.idOfItem ("Gone"));

    CHECK (f.notifier->warnings == juce::StringArray { "That preset could not be loaded." });
    CHECK (f.statusText() == statusBefore);
    CHECK (f.parameter ("threshold") == -22.0f);
    CHECK (f.processor.getCurrentPresetName() == "Vocals / Steady Lead");
    // The selector returns to the preset that is still in effect.
    CHECK (f.presetBox().getText() == "Vocals / Steady Lead");
    CHECK (f.presetBox().getSelectedId() == 6);
}

// Opens a FIFO for writing once the test has had its time, if anything is
// blocked reading it: the test then goes on, and the watch says it was needed.
struct FifoWatch
{
    // The thread starts in the initialiser. path, done and readerWasBlocked are declared before
    // thread, so they are ready when it runs.
    explicit FifoWatch (const juce::File& fifo)
        : path (fifo.getFullPathName().toStdString()), thread ([this] { watch(); })
    {
    }

    ~FifoWatch()
    {
        // Setting done ends both loops within about 100 ms, so the join does not wait long.
        done = true;
        thread.join();
    }

    void watch()
    {
        // Waits up to 5 s (50 x 100 ms) before probing, and stops early when the watch is
        // destroyed.
        for (int i = 0; i < 50 && ! done; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

        // Opening for writing without blocking succeeds only while a reader has it open.
        while (! done)
        {
            // Under POSIX, a non-blocking open for writing fails while no reader has the FIFO
            // open. Success means something is reading, and this open also releases a reader
            // blocked in its own open.
            if (const auto descriptor = ::open (path.c_str(), O_WRONLY | O_NONBLOCK); descriptor >= 0)
            {
                readerWasBlocked = true;
                ::close (descriptor);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }

    std::string path;
    std::atomic<bool> done { false }, readerWasBlocked { false };
    std::thread thread;
};

TEST_CASE ("A FIFO among the presets is refused like an unreadable preset, without blocking", "[presetrow]")
{
    PresetRowFixture f;
    writePreset (f.saveFolder.getChildFile ("Listed.corvalline"), -30.0f);
    const auto fifo = f.saveFolder.getChildFile ("Pipe.corvalline");
    // A FIFO with the preset extension, so the scan lists it like a preset.
    REQUIRE (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644) == 0);
    f.reopenEditor();
    // Started after the editor has reopened. A read that blocks on the FIFO from here on is
    // released after about 5 s and recorded.
    const FifoWatch watch (fifo);

    // Both ways of reading the FIFO are tried: choosing its menu entry and importing it. Each
    // refusal gives its own warning, in this order.
    f.choose (f.idOfItem ("Pipe"));
    f.editor->getPresetRow().importChosenFile (fifo);

    CHECK_FALSE (watch.readerWasBlocked);
    CHECK (f.notifier->warnings
           == juce::StringArray { "That preset could not be loaded.",
                                  "This is not a valid Corvalline preset, or its format is unsupported." });
    // -18 and Init / Gentle Glue are the starting state, so neither refusal changed the
    // parameters.
    CHECK (f.parameter ("threshold") == -18.0f);
    CHECK (f.processor.getCurrentPresetName() == "Init / Gentle Glue");
}

TEST_CASE ("Save As creates the save folder and lists the new preset", "[presetrow]")
{
    PresetRowFixture f;
    REQUIRE_FALSE (f.saveFolder.exists());

    // saveAs creates the save folder before its dialog is answered; the dialog is never answered
    // here.
    f.editor->getPresetRow().saveAs();
    REQUIRE (f.saveFolder.isDirectory());

    f.thresholdKnob().setValue (-25.0, juce::sendNotificationSync);
    // saveToChosenFile stands in for the dialog's result, so the save happens without a dialog.
    f.editor->getPresetRow().saveToChosenFile (f.saveFolder.getChildFile ("My Preset.corvalline"));

    CHECK (f.saveFolder.getChildFile ("My Preset.corvalline").existsAsFile());
    CHECK (f.statusText() == "Saved: My Preset");
    CHECK (f.processor.getCurrentPresetName() == "My Preset");
    // After the save, the menu is rebuilt with the new preset at 1001.
    CHECK (menuText (f.presetBox()) == factoryMenuText() + "\n---\n# YOUR PRESETS\n1001 My Preset");
    CHECK (f.presetBox().getSelectedId() == 1001);
    CHECK (f.notifier->warnings.isEmpty());

    SECTION ("the saved preset brings the settings back")
    {
        // Choosing 1 first makes choosing 1001 load the file, instead of reselecting the entry
        // that is already selected.
        f.choose (1);
        f.choose (1001);
        CHECK (f.parameter ("threshold") == -25.0f);
    }
}

TEST_CASE ("Save As writes the name as typed with the preset extension", "[presetrow]")
{
    PresetRowFixture f;

    struct Row
    {
        const char* returned;
        const char* written;
    };

    // A word after the last dot is a file type and gives way; a number stays in the name.
    const auto row = GENERATE (values<Row> ({
        { "Drums.xml", "Drums.corvalline" },
        { "Bass", "Bass.corvalline" },
        { "Keys.corvalline", "Keys.corvalline" },
        { "Pads.CORVALLINE", "Pads.CORVALLINE" },
        { "Vocal 1.5", "Vocal 1.5.corvalline" },
        { "Kick +2.5dB", "Kick +2.5dB.corvalline" },
        { "St. Louis", "St. Louis.corvalline" },
        { "Lead.", "Lead.corvalline" },
    }));

    INFO (row.returned);
    const auto written = f.saveFolder.getChildFile (row.written);
    REQUIRE (f.saveFolder.createDirectory().wasOk());

    // The name comes back from the dialog as typed and goes straight to the half of Save As that
    // writes.
    f.editor->getPresetRow().saveToChosenFile (f.saveFolder.getChildFile (row.returned));

    CHECK (written.existsAsFile());
    // Exactly one entry in the folder means no file was written under the typed name as well.
    CHECK (f.saveFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1);
    CHECK (f.statusText() == "Saved: " + written.getFileNameWithoutExtension());

    Corvalline reader;
    // A separate processor reads the file back. The preset name stored in it must equal the file
    // name without the extension.
    CHECK (reader.loadPresetFromFile (written));
    CHECK (reader.getCurrentPresetName() == written.getFileNameWithoutExtension());
}

TEST_CASE ("Save As asks before replacing the file it would write", "[presetrow]")
{
    PresetRowFixture f;

    struct Row
    {
        const char* returned;
        const char* existing;
    };

    // Typed without the extension, with it, and with a file type that gives way.
    const auto row = GENERATE (values<Row> ({
        { "Take 2", "Take 2.corvalline" },
        { "Take 2.corvalline", "Take 2.corvalline" },
        { "Take 2.xml", "Take 2.corvalline" },
        { "Vocal 1.5", "Vocal 1.5.corvalline" },
    }));

    INFO (row.returned);
    const auto existing = f.saveFolder.getChildFile (row.existing);
    writePreset (existing, -40.0f);
    // Reopening lists the existing file. The threshold is then moved from the file's -40 to -25.
    f.reopenEditor();
    f.thresholdKnob().setValue (-25.0, juce::sendNotificationSync);
    const auto menuBefore = menuText (f.presetBox());

    SECTION ("Cancel writes nothing and goes back to the dialog with the name as typed")
    {
        f.editor->getPresetRow().saveToChosenFile (f.saveFolder.getChildFile (row.returned));
        // Declines to replace the file.
        f.answerReplaceQuestion (false);

        REQUIRE (f.notifier->dialogsShowingFirst.size() == 1);
        // The dialog opens again at the file path as typed, not at the existing file's name.
        CHECK (f.notifier->dialogsShowingFirst[0] == f.saveFolder.getChildFile (row.returned));
        CHECK ((f.notifier->dialogFlags[0] & juce::FileBrowserComponent::saveMode) != 0);

        Corvalline reader;
        REQUIRE (reader.loadPresetFromFile (existing));
        CHECK (reader.getParameterPlain ("threshold") == -40.0f);
        CHECK (f.statusText() == initialStatus);
        CHECK (f.processor.getCurrentPresetName() == "Init / Gentle Glue");
        CHECK (menuText (f.presetBox()) == menuBefore);
    }

    SECTION ("Replace writes the current settings over it")
    {
        f.editor->getPresetRow().saveToChosenFile (f.saveFolder.getChildFile (row.returned));
        f.answerReplaceQuestion (true);

        Corvalline reader;
        REQUIRE (reader.loadPresetFromFile (existing));
        CHECK (reader.getParameterPlain ("threshold") == -25.0f);
        CHECK (f.statusText() == "Saved: " + existing.getFileNameWithoutExtension());
    }

    // These checks run after either section. Exactly one question was asked, and it quotes the
    // existing file's name with its extension.
    CHECK (f.notifier->questions == juce::StringArray { "\"" + juce::String (row.existing) + "\" already exists. Do you want to replace it?" });
    CHECK (f.saveFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1);
    CHECK (f.notifier->warnings.isEmpty());
}

TEST_CASE ("After a declined replace the status line no longer says the last save's name", "[presetrow]")
{
    PresetRowFixture f;
    const auto drums = f.saveFolder.getChildFile ("Drums.corvalline");
    f.editor->getPresetRow().saveAs();
    // Answers the dialog as if the user had picked this file. No file exists yet, so it saves
    // without asking.
    f.notifier->pendingDialog (drums);
    REQUIRE (f.statusText() == "Saved: Drums");

    f.processor.setParameterPlain ("threshold", -25.0f);
    f.editor->getPresetRow().saveAs();
    f.notifier->pendingDialog (drums);
    // Declining now clears the status, so it no longer names the earlier save.
    f.answerReplaceQuestion (false);
    CHECK (f.statusText() == "");

    SECTION ("another name in the dialog that opens again saves under it")
    {
        REQUIRE (f.notifier->pendingDialog != nullptr);
        // A name without the extension saves as Drums 2.corvalline, and the new preset is listed.
        f.notifier->pendingDialog (f.saveFolder.getChildFile ("Drums 2"));
        CHECK (f.statusText() == "Saved: Drums 2");
        CHECK (f.idsOfItems ("Drums 2").size() == 1);
    }

    SECTION ("cancelling that dialog too saves nothing")
    {
        REQUIRE (f.notifier->pendingDialog != nullptr);
        // An empty File is how a cancelled dialog is answered.
        f.notifier->pendingDialog (juce::File());
        CHECK (f.statusText() == "");
        // findFiles counts only files, so the first Drums.corvalline is the only one.
        CHECK (f.saveFolder.getNumberOfChildFiles (juce::File::findFiles) == 1);
    }

    Corvalline reader;
    REQUIRE (reader.loadPresetFromFile (drums));
    // In both sections the first save's -18 survives the declined replace.
    CHECK (reader.getParameterPlain ("threshold") == -18.0f);
}

TEST_CASE ("A replace answer that arrives after the editor closed writes nothing", "[presetrow]")
{
    PresetRowFixture f;
    const auto existing = f.saveFolder.getChildFile ("Take 2.corvalline");
    writePreset (existing, -40.0f);
    f.processor.setParameterPlain ("threshold", -25.0f);

    f.editor->getPresetRow().saveToChosenFile (existing);
    // The callback is copied before the editor closes. It is then called on its own.
    const auto pendingAnswer = f.notifier->pendingAnswer;
    REQUIRE (pendingAnswer != nullptr);
    f.editor.reset();
    // Answering after the editor is gone must leave the file at -40.
    pendingAnswer (true);

    Corvalline reader;
    REQUIRE (reader.loadPresetFromFile (existing));
    CHECK (reader.getParameterPlain ("threshold") == -40.0f);
}

TEST_CASE ("Save As and Import act on the file their dialog returns", "[presetrow]")
{
    PresetRowFixture f;
    writePreset (f.elsewhere.getChildFile ("Warm Bus.corvalline"), -27.0f);
    f.thresholdKnob().setValue (-25.0, juce::sendNotificationSync);

    SECTION ("Save As saves in save mode")
    {
        f.editor->getPresetRow().saveAs();
        REQUIRE (f.notifier->pendingDialog != nullptr);
        // Exactly one dialog was requested, with save mode and file selection.
        CHECK (f.notifier->dialogFlags
               == juce::Array<int> { juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles });

        // .xml gives way to the preset extension, as the name rules above show.
        f.notifier->pendingDialog (f.saveFolder.getChildFile ("Drums.xml"));

        CHECK (f.saveFolder.getChildFile ("Drums.corvalline").existsAsFile());
        CHECK (f.statusText() == "Saved: Drums");
    }

    SECTION ("Import opens in open mode")
    {
        f.editor->getPresetRow().importPreset();
        REQUIRE (f.notifier->pendingDialog != nullptr);
        CHECK (f.notifier->dialogFlags
               == juce::Array<int> { juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles });

        f.notifier->pendingDialog (f.elsewhere.getChildFile ("Warm Bus.corvalline"));

        CHECK (f.parameter ("threshold") == -27.0f);
        CHECK (f.statusText() == "Imported: Warm Bus");
    }

    SECTION ("a cancelled dialog or one answered after the editor closed changes nothing")
    {
        const auto closeFirst = GENERATE (false, true);
        INFO ("editor closed first: " << closeFirst);
        f.editor->getPresetRow().saveAs();
        // Each callback is copied right after its request, before the next request can replace it.
        const auto saveDialog = f.notifier->pendingDialog;
        f.editor->getPresetRow().importPreset();
        const auto importDialog = f.notifier->pendingDialog;
        REQUIRE (saveDialog != nullptr);
        REQUIRE (importDialog != nullptr);

        if (closeFirst)
        {
            f.editor.reset();
            saveDialog (f.saveFolder.getChildFile ("Drums.corvalline"));
            importDialog (f.elsewhere.getChildFile ("Warm Bus.corvalline"));
        }
        else
        {
            // Both dialogs are cancelled with empty files. The status and warnings must stay as
            // they were.
            saveDialog (juce::File());
            importDialog (juce::File());
            CHECK (f.statusText() == initialStatus);
            CHECK (f.notifier->warnings.isEmpty());
        }

        // In both branches nothing is written to the save folder and the threshold keeps its
        // edited -25.
        CHECK (f.saveFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
        CHECK (f.parameter ("threshold") == -25.0f);
    }
}

TEST_CASE ("A preset saved outside the preset folders is saved but not listed", "[presetrow]")
{
    PresetRowFixture f;
    REQUIRE (f.elsewhere.createDirectory().wasOk());

    f.editor->getPresetRow().saveToChosenFile (f.elsewhere.getChildFile ("Outside.corvalline"));

    CHECK (f.elsewhere.getChildFile ("Outside.corvalline").existsAsFile());
    CHECK (f.statusText() == "Saved: Outside");
    CHECK (menuText (f.presetBox()) == factoryMenuText());
    // The selector shows the saved name, but with ID 0 because no menu entry matches.
    CHECK (f.presetBox().getText() == "Outside");
    CHECK (f.presetBox().getSelectedId() == 0);
}

TEST_CASE ("Save problems are reported and change nothing", "[presetrow]")
{
    PresetRowFixture f;
    const auto blocker = f.root.getChildFile ("blocker");
    REQUIRE (f.root.createDirectory().wasOk());
    // A file where a folder should be, so no path beneath it can be created.
    REQUIRE (blocker.replaceWithText ("a file where a folder should be"));
    writePreset (f.scanFolder.getChildFile ("Listed.corvalline"), -30.0f);
    f.reopenEditor();
    const auto menuBefore = menuText (f.presetBox());

    SECTION ("the save folder cannot be created")
    {
        // Points the save folder under the blocking file; the reopened editor then gets that
        // folder.
        f.saveFolder = blocker.getChildFile ("Presets");
        f.reopenEditor();

        f.editor->getPresetRow().saveAs();

        CHECK (f.notifier->warnings == juce::StringArray { "Could not create the user preset folder." });
    }

    SECTION ("the chosen file cannot be written")
    {
        f.editor->getPresetRow().saveToChosenFile (blocker.getChildFile ("Unwritable.corvalline"));

        CHECK (f.notifier->warnings == juce::StringArray { "Could not save this preset. Choose a writable folder." });
    }

    // These checks run after either section. A failed save leaves the status, the preset name and
    // the menu unchanged.
    CHECK (f.statusText() == initialStatus);
    CHECK (f.processor.getCurrentPresetName() == "Init / Gentle Glue");
    CHECK (menuText (f.presetBox()) == menuBefore);
}

TEST_CASE ("Import applies a preset from anywhere without listing it", "[presetrow]")
{
    PresetRowFixture f;
    writePreset (f.saveFolder.getChildFile ("Listed.corvalline"), -30.0f);
    // The file was renamed after saving; the name it carries is the one shown.
    writePreset (f.elsewhere.getChildFile ("Warm Bus.corvalline"), -27.0f);
    const auto imported = f.elsewhere.getChildFile ("Shared by a friend.corvalline");
    // Renaming the file leaves the preset name inside it unchanged.
    REQUIRE (f.elsewhere.getChildFile ("Warm Bus.corvalline").moveFileTo (imported));
    f.reopenEditor();
    const auto menuBefore = menuText (f.presetBox());

    f.editor->getPresetRow().importChosenFile (imported);

    CHECK (f.parameter ("threshold") == -27.0f);
    CHECK (f.statusText() == "Imported: Warm Bus");
    CHECK (f.presetBox().getText() == "Warm Bus");
    // Importing does not add the file to the menu.
    CHECK (menuText (f.presetBox()) == menuBefore);
    CHECK (f.notifier->warnings.isEmpty());
}

TEST_CASE ("Importing a file that is not a preset is reported and changes nothing", "[presetrow]")
{
    PresetRowFixture f;
    const auto file = f.elsewhere.getChildFile ("Broken.corvalline");
    REQUIRE (f.elsewhere.createDirectory().wasOk());
    // Three inputs: a document whose root element is never closed, a document type declaring an
    // entity that refers to itself, and 40000 nested opening tags.
    const auto text = GENERATE (as<juce::String>(), "<?xml version=\"1.0\"?><CorvallineState schema=\"1\">",
                                "<!DOCTYPE s [<!ENTITY a \"x&a;\">]><CorvallineState presetName=\"&a;\"/>",
                                juce::String::repeatedString ("<a>", 40000));
    REQUIRE (file.replaceWithText (text));

    f.editor->getPresetRow().importChosenFile (file);

    CHECK (f.notifier->warnings == juce::StringArray { "This is not a valid Corvalline preset, or its format is unsupported." });
    CHECK (f.statusText() == initialStatus);
    // -18 and Init / Gentle Glue are the starting state, so a refused import changed nothing.
    CHECK (f.parameter ("threshold") == -18.0f);
    CHECK (f.processor.getCurrentPresetName() == "Init / Gentle Glue");
}
