// A small LV2 host on Debian's lilv: runs a plug-in at its defaults over a
// float WAV file in fixed blocks and writes what it outputs, as a host would.
//   corvalline-lv2-run URI IN.wav OUT.wav [BLOCK]
// The plug-in is looked for in LV2_PATH. It gets the features a JUCE plug-in
// requires (URID map, options with the largest block, bounded block length);
// its event input carries nothing, and every control input its default.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A URID is a URI's index in uris plus one, so 0 is never handed out. Lookup is a linear search,
// and map and unmap both take a handle that points at this struct.
struct UridMap
{
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*> (handle)->uris;

        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        // A new URI is appended and gets the new size as its URID: "a" gets 1, "b" gets 2, and
        // mapping "a" again returns 1.
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& uris = static_cast<UridMap*> (handle)->uris;
        // Unmap gives null for 0 and for any URID not yet handed out.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
};

// Returns 1 so that main can return the result as its exit status.
int fail (const std::string& message)
{
    std::fprintf (stderr, "corvalline-lv2-run: %s\n", message.c_str());
    return 1;
}

// An atom port's buffer, 64-bit aligned as LV2 asks.
struct AtomBuffer
{
    // 4096 words give each atom port 32768 bytes, and holding them as uint64_t keeps the start
    // 8-byte aligned.
    std::vector<uint64_t> words = std::vector<uint64_t> (4096);

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }
    uint32_t capacity() const { return (uint32_t) (words.size() * sizeof (uint64_t)); }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4 || argc > 5)
        return fail ("usage: corvalline-lv2-run URI IN.wav OUT.wav [BLOCK]");

    // std::atoi gives 0 for text that is not a number, so a block such as "abc" fails the range
    // check below rather than running with 0.
    const int block = argc == 5 ? std::atoi (argv[4]) : 512;

    if (block < 1 || block > 65536)
        return fail ("the block size must be 1 to 65536");

    SF_INFO inInfo {};
    SNDFILE* in = sf_open (argv[2], SFM_READ, &inInfo);

    if (in == nullptr)
        return fail (std::string ("cannot read ") + argv[2] + ": " + sf_strerror (nullptr));

    const int channels = inInfo.channels;
    // The buffer is sized from the header's frame count; frames holds what was actually read, and
    // only that many are processed and written.
    std::vector<float> interleaved ((size_t) (inInfo.frames * channels));
    const sf_count_t frames = sf_readf_float (in, interleaved.data(), inInfo.frames);
    sf_close (in);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
        return fail (std::string ("no plug-in ") + argv[1] + " in LV2_PATH");

    UridMap uridMap;
    LV2_URID_Map map { &uridMap, UridMap::map };
    LV2_URID_Unmap unmap { &uridMap, UridMap::unmap };
    // The option points at this value, so it must stay alive as long as the instance does.
    const int32_t maxBlock = block;
    // The all-zero entry ends the option list, just as the trailing nullptr ends the feature list.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          UridMap::map (&uridMap, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, inInfo.samplerate, features);

    if (instance == nullptr)
        return fail ("the plug-in did not instantiate");

    LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    const LV2_URID sequenceType = UridMap::map (&uridMap, LV2_ATOM__Sequence);
    const LV2_URID chunkType = UridMap::map (&uridMap, LV2_ATOM__Chunk);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    // Controls are indexed by port number and never resized, so the addresses passed to
    // connect_port stay valid while the instance runs.
    std::vector<float> controls (numPorts, 0.0f);
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<AtomBuffer> atoms (numPorts);
    std::vector<uint32_t> atomInputs, atomOutputs;
    // Reserving room for every port keeps the outer vectors from reallocating while ports are
    // connected in the loop.
    audioIn.reserve (numPorts);
    audioOut.reserve (numPorts);

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& buffers = isInput ? audioIn : audioOut;
            buffers.emplace_back ((size_t) block, 0.0f);
            lilv_instance_connect_port (instance, p, buffers.back().data());
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            // A control port with no default starts at 0.
            controls[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            (isInput ? atomInputs : atomOutputs).push_back (p);
            lilv_instance_connect_port (instance, p, atoms[p].sequence());
        }
        else
        {
            // Every port must be connected before running, so a port of another kind stops the
            // run.
            return fail ("port " + std::to_string (p) + " is of a kind this host does not know");
        }
    }

    // Each file channel feeds one audio input and reads one audio output, in port order.
    if ((int) audioIn.size() != channels || (int) audioOut.size() != channels)
        return fail ("the plug-in's audio ports do not match the file's " + std::to_string (channels) + " channels");

    std::vector<float> output (interleaved.size());
    lilv_instance_activate (instance);

    for (sf_count_t at = 0; at < frames; at += block)
    {
        // The last block is shorter: 1300 frames in blocks of 512 give 512, 512 and 276.
        const int n = (int) (frames - at < block ? frames - at : block);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                audioIn[(size_t) c][(size_t) i] = interleaved[(size_t) ((at + i) * channels + c)];

        for (const auto p : atomInputs)
        {
            auto* sequence = atoms[p].sequence();
            // Each input sequence is reset to empty on every block, with a size of just the
            // sequence body header and no events.
            sequence->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
            sequence->body = { 0, 0 };
        }

        for (const auto p : atomOutputs)
            atoms[p].sequence()->atom = { atoms[p].capacity() - (uint32_t) sizeof (LV2_Atom), chunkType };

        lilv_instance_run (instance, (uint32_t) n);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                output[(size_t) ((at + i) * channels + c)] = audioOut[(size_t) c][(size_t) i];
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    SF_INFO outInfo {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = channels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open (argv[3], SFM_WRITE, &outInfo);

    if (out == nullptr)
        return fail (std::string ("cannot write ") + argv[3] + ": " + sf_strerror (nullptr));

    // Only the frames that were read are written, so a short read gives a short output.
    const bool written = sf_writef_float (out, output.data(), frames) == frames;

    // The file is closed even when the write fell short, and either failure counts as an error.
    if (sf_close (out) != 0 || ! written)
        return fail (std::string ("cannot write ") + argv[3]);

    for (auto* node : { uri, audioClass, controlClass, atomClass, inputClass })
        lilv_node_free (node);

    lilv_world_free (world);
    return 0;
}
