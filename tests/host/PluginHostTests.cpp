// The built VST3 bundle, loaded and driven through the framework's own VST3 hosting.
#include "engine/Parameters.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace
{
// <name>.vst3/Contents/<arch>-linux/<name>.so
juce::File pluginBundle()
{
    // Three parent steps climb from the shared library named by TAMBLA_VST3_BINARY back to the
    // bundle folder that every test scans and loads.
    return juce::File (TAMBLA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::VST3PluginFormat& vst3Format()
{
    // A single format object, built on first use, serves every test in the process.
    static juce::VST3PluginFormat format;
    return format;
}

juce::OwnedArray<juce::PluginDescription> describeBundle()
{
    juce::OwnedArray<juce::PluginDescription> found;
    // The array gets one description per plug-in class found in the bundle; it stays empty when
    // nothing is found.
    vst3Format().findAllTypesForFile (found, pluginBundle().getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    auto found = describeBundle();
    // Anything but exactly one description yields a null pointer, which the callers assert on. The
    // instance starts at 48 kHz with 512-sample blocks, and the error text is dropped.
    if (found.size() != 1)
        return {};
    juce::String error;
    return vst3Format().createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

/** The parameter table turned into the framework's parameter objects, as the plug-in builds them:
    the reference for default values, step counts and value texts. */
class ReferenceParameters final : public juce::AudioProcessor
{
public:
    // The tree state is built from createParameterLayout with no undo manager; the processor
    // overrides below are empty stubs, so this object exists only to own those parameters.
    ReferenceParameters() : state (*this, nullptr, "TamblaVovuz", createParameterLayout()) {}

    const juce::String getName() const override { return "reference"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Looks up the parameter by the table entry's id; the index must lie inside parameterTable and
    // the id must exist in the tree state, because the result is dereferenced unchecked.
    juce::RangedAudioParameter& parameter (int index)
    {
        return *state.getParameter (parameterTable[(size_t) index].id);
    }

private:
    juce::AudioProcessorValueTreeState state;
};

// Reports a fixed tempo with the transport stopped at time zero; bpm may be changed before a block
// is processed.
struct ConstantPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (false);
        info.setTimeInSeconds (0.0);
        return info;
    }
    double bpm = 120.0;
};

// One main input bus and one main output bus, matching the single bus each way that the plug-in
// exposes.
juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

/** Runs the plug-in over `input` (channel count = the plug-in's main input) in host-sized stereo
    buffers and returns the two output channels. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 int blockSize)
{
    // processBlock works in place, so the buffer needs the larger of the two channel counts; mono
    // into stereo gives 2.
    const int bufferChannels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int n = input.getNumSamples();
    juce::AudioBuffer<float> output (2, n);
    juce::AudioBuffer<float> block (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    // With 4800 samples and 512-sample blocks this runs nine full blocks and a final one of 192.
    for (int start = 0; start < n; start += blockSize)
    {
        const int len = juce::jmin (blockSize, n - start);
        // Shrinking the last block keeps the allocation. Clearing afterwards leaves the channels
        // that the input does not fill silent, such as the second one for mono input.
        block.setSize (bufferChannels, len, false, false, true);
        block.clear();
        for (int ch = 0; ch < juce::jmin (input.getNumChannels(), bufferChannels); ++ch)
            block.copyFrom (ch, 0, input, ch, start, len);
        plugin.processBlock (block, midi);
        // Only the first two channels are copied back, so the result is always stereo and the
        // block must hold at least two channels.
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, len);
    }
    return output;
}

// Returns the first index holding the largest absolute value in [from, to); an empty range returns
// from.
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

juce::MemoryBlock memoryFromBase64 (const juce::String& text)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (text);
    return block;
}

/** The plug-in's own state block inside the host wrapper's state. */
juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& plugin)
{
    // The wrapper's state is binary XML whose IComponent child carries the plug-in's own block as
    // base64 text. An empty block comes back when either the parse fails or the child is absent.
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return {};
    return memoryFromBase64 (wrapper->getChildByName ("IComponent")->getAllSubText());
}

bool startsWithMagic (const juce::MemoryBlock& block)
{
    // A block shorter than four bytes is rejected before memcmp reads it.
    return block.getSize() >= 4 && std::memcmp (block.getData(), "VC2!", 4) == 0;
}

juce::uint32 fourCharCode (const char* code)
{
    // Packs the four characters big-endian, so the first character ends up in the highest byte.
    return ((juce::uint32) (juce::uint8) code[0] << 24) | ((juce::uint32) (juce::uint8) code[1] << 16) |
           ((juce::uint32) (juce::uint8) code[2] << 8) | (juce::uint32) (juce::uint8) code[3];
}

class HostedPlugin : public testing::Test
{
protected:
    // A fresh instance per test. The assertion in SetUp stops the test body, so the tests never
    // touch a null plugin.
    void SetUp() override
    {
        plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr) << "could not load " << pluginBundle().getFullPathName();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST (PluginBundle, DescribesOneEffectWithTheProductIdentity)
{
    auto found = describeBundle();
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Tambla Vovuz");
    EXPECT_EQ (d.descriptiveName, "Tambla Vovuz");
    EXPECT_EQ (d.manufacturerName, "Penkwright");
    EXPECT_EQ (d.version, "1.1.4");
    EXPECT_EQ (d.category, "Fx|Vovuz");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);

    // The component's class ID: the framework's fixed half, then the maker and plug-in codes.
    juce::uint32 hash = 0;
    // Folds hash = hash x 31 + word over four words with unsigned 32-bit wraparound, then
    // reinterprets the result as int to compare with uniqueId.
    for (auto word : {0xABCDEF01u, 0x9182FAEBu, fourCharCode ("Pnkw"), fourCharCode ("Tmdl")})
        hash = hash * 31 + word;
    EXPECT_EQ (d.uniqueId, (int) hash);
}

TEST (PluginBundle, ModuleInfoNamesTheClassesAndTheirSubCategory)
{
    const auto file = pluginBundle().getChildFile ("Contents/Resources/moduleinfo.json");
    if (!file.existsAsFile())
        GTEST_SKIP() << "the bundle carries no moduleinfo.json";

    // The SDK's module info is JSON5-like: it allows trailing commas, which strict JSON does not.
    const std::regex trailingComma (R"(,(\s*[\]}]))");
    // The capture keeps the whitespace and closing bracket while dropping the comma, so ",\n]"
    // becomes "\n]".
    const auto text = std::regex_replace (file.loadFileAsString().toStdString(), trailingComma, "$1");
    const auto info = juce::JSON::parse (juce::String (text));
    ASSERT_TRUE (info.isObject());

    EXPECT_EQ (info["Name"].toString(), "Tambla Vovuz");
    EXPECT_EQ (info["Version"].toString(), "1.1.4");
    EXPECT_EQ (info["Factory Info"]["Vendor"].toString(), "Penkwright");
    EXPECT_TRUE ((bool) info["Factory Info"]["Flags"]["Unicode"]);

    const auto* classes = info["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    juce::StringArray categories;
    for (const auto& c : *classes)
    {
        const auto category = c["Category"].toString();
        categories.add (category);
        SCOPED_TRACE (category.toStdString());
        EXPECT_EQ (c["Name"].toString(), "Tambla Vovuz");
        EXPECT_EQ (c["Vendor"].toString(), "Penkwright");
        EXPECT_EQ (c["Version"].toString(), "1.1.4");
        EXPECT_EQ (c["SDKVersion"].toString(), "VST 3.7.12");
        EXPECT_EQ ((int) c["Class Flags"], 0);
        // toHexString with group size 0 writes the eight characters' bytes as hex with no
        // separators, and the class ID must end in that text.
        EXPECT_TRUE (c["CID"].toString().endsWithIgnoreCase (juce::String::toHexString ("PnkwTmdl", 8, 0)));

        juce::StringArray subCategories;
        if (const auto* list = c["Sub Categories"].getArray())
            for (const auto& s : *list)
                subCategories.add (s.toString());
        if (category == "Plugin Compatibility Class")
            EXPECT_TRUE (subCategories.isEmpty());
        else
            EXPECT_EQ (subCategories.joinIntoString ("|"), "Fx|Vovuz");
    }
    // Joining the categories also checks the order of the classes in the file, not just their
    // presence.
    EXPECT_EQ (categories.joinIntoString (";"),
               "Audio Module Class;Component Controller Class;Plugin Compatibility Class");
}

TEST_F (HostedPlugin, IsAnEffectWithoutMidiAndWithOneStereoBusEachWay)
{
    EXPECT_EQ (plugin->getName(), "Tambla Vovuz");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (HostedPlugin, AcceptsStereoOrMonoIntoStereoOnly)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();
    const struct
    {
        const char* name;
        juce::AudioChannelSet in, out;
        bool accepted;
    } cases[] = {
        {"stereo to stereo", stereo, stereo, true}, {"mono to stereo", mono, stereo, true},
        {"stereo to mono", stereo, mono, false},    {"mono to mono", mono, mono, false},
        {"5.1 to 5.1", surround, surround, false},  {"stereo to 5.1", stereo, surround, false},
        {"5.1 to stereo", surround, stereo, false},
    };
    // checkBusesLayoutSupported only asks; it does not apply the layout, so every case starts from
    // the same stereo state.
    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.name;
}

TEST_F (HostedPlugin, ReportsNoLatencyAndATenSecondTail)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        // Each rate is prepared and released in turn, so latency and tail are read while that rate
        // is active.
        plugin->prepareToPlay (rate, 512);
        EXPECT_EQ (plugin->getLatencySamples(), 0) << rate;
        EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 10.0) << rate;
        plugin->releaseResources();
    }
}

TEST_F (HostedPlugin, ListsTheTableParametersInOrderThenTheHostBypass)
{
    ReferenceParameters reference;
    const auto& params = plugin->getParameters();
    // The table's parameters come first in table order, and the wrapper appends one bypass
    // parameter at index numParameters.
    ASSERT_EQ (params.size(), numParameters + 1);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& spec = parameterTable[(size_t) i];
        auto& expected = reference.parameter (i);
        auto* p = params[i];
        SCOPED_TRACE (spec.id);
        EXPECT_EQ (p->getName (128), spec.name);
        EXPECT_EQ (p->getLabel(), spec.label);
        EXPECT_TRUE (p->isAutomatable());
        // Defaults and texts are compared with the reference's own parameter objects, so no
        // conversion formula is restated here.
        EXPECT_NEAR (p->getDefaultValue(), expected.getDefaultValue(), 1e-6);
        EXPECT_NEAR (p->getValue(), expected.getDefaultValue(), 1e-6) << "a new instance starts at its default";
        EXPECT_EQ (p->getText (p->getDefaultValue(), 128), expected.getText (expected.getDefaultValue(), 128));
        // The tolerance scales with the range: a parameter running from 20 to 2000 allows about
        // 0.02.
        EXPECT_NEAR (expected.convertFrom0to1 (p->getDefaultValue()), spec.defaultValue,
                     1e-5f * (spec.maximum - spec.minimum));

        if (spec.kind == ParameterKind::floating)
            EXPECT_FALSE (p->isDiscrete());
        else
            EXPECT_EQ (p->getNumSteps(), (int) spec.maximum + 1);

        for (float v : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f})
            EXPECT_EQ (p->getText (v, 128), expected.getText (v, 128)) << "at " << v;
    }

    auto* bypass = params[numParameters];
    EXPECT_EQ (plugin->getBypassParameter(), bypass);
    EXPECT_EQ (bypass->getName (128), "Bypass");
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getNumSteps(), 2);
}

TEST_F (HostedPlugin, ParameterTextsMatchTheDocumentedRanges)
{
    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), numParameters);
    // getDoubleValue parses only the leading number, so any unit text after it is ignored.
    const auto valueAt = [&] (const char* id, float normalised)
    { return params[findParameterIndex (id)]->getText (normalised, 128).getDoubleValue(); };

    const struct
    {
        const char* id;
        float normalised;
        double plain;
    } anchors[] = {
        {"time", 0.0f, 20.0}, {"time", 0.5f, 250.0}, {"time", 1.0f, 2000.0}, {"hp", 0.5f, 200.0},
        {"lp", 0.5f, 2700.0}, {"lp", 1.0f, 18000.0}, {"fb", 1.0f, 1.1},      {"res", 0.0f, -6.0},
        {"res", 0.3f, 0.0},   {"res", 1.0f, 14.0},   {"pan", 0.0f, -1.0},    {"pan", 0.5f, 0.0},
    };
    for (const auto& a : anchors)
        EXPECT_NEAR (valueAt (a.id, a.normalised), a.plain, 1e-3 * std::max (1.0, std::abs (a.plain)))
            << a.id << " at " << a.normalised;

    const juce::StringArray satTypes{"Tape", "Tube", "Fuzz"};
    for (int i = 0; i < satTypes.size(); ++i)
        EXPECT_EQ (params[findParameterIndex ("satType")]->getText ((float) i / 2.0f, 128), satTypes[i]);
    const juce::StringArray divisions{"1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2"};
    for (int i = 0; i < divisions.size(); ++i)
        EXPECT_EQ (params[findParameterIndex ("div")]->getText ((float) i / 7.0f, 128), divisions[i]);
}

TEST_F (HostedPlugin, StateRoundTripsThroughTheHostIntoANewInstance)
{
    ReferenceParameters reference;
    plugin->prepareToPlay (48000.0, 512);
    auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), numParameters + 1);

    // A spread of values away from the defaults; switches and choices land on valid steps.
    std::vector<float> chosen;
    for (int i = 0; i < numParameters; ++i)
    {
        // The values spread across the range: index 0 gives 0.37, 1 gives 0.74 and 2 gives 0.11. A
        // discrete parameter with 8 steps snaps 0.74 to round(5.18) / 7 = 5/7, and chosen keeps
        // the snapped value for the later comparisons.
        float v = std::fmod (0.37f * (float) (i + 1), 1.0f);
        if (params[i]->isDiscrete())
        {
            const int steps = params[i]->getNumSteps() - 1;
            v = (float) juce::roundToInt (v * (float) steps) / (float) steps;
        }
        chosen.push_back (v);
        params[i]->setValueNotifyingHost (v);
    }
    // A playing VST3 processor receives parameter changes with the next block, as in a real host.
    juce::AudioBuffer<float> silence (2, 48000 / 10);
    silence.clear();
    // 4800 samples of silence means ten blocks, enough to deliver the changes before the state is
    // read.
    render (*plugin, silence, 512);

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    EXPECT_TRUE (startsWithMagic (hostState));

    const auto own = componentStateOf (*plugin);
    ASSERT_TRUE (startsWithMagic (own)) << "the plug-in's block starts with the binary XML magic";
    // Beyond the 8-byte header at least one more byte is needed, for the terminator.
    ASSERT_GT (own.getSize(), 9u);
    // After the magic sits a 32-bit little-endian text length at offset 4; the UTF-8 text starts
    // at offset 8 and is followed by a zero byte at 8 + length.
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (own.getData()) + 4);
    ASSERT_LE (8 + length + 1, own.getSize());
    EXPECT_EQ (static_cast<const char*> (own.getData())[8 + length], 0);
    const juce::String xmlText (juce::CharPointer_UTF8 (static_cast<const char*> (own.getData()) + 8), length);
    // The saved XML must be written on a single line.
    EXPECT_FALSE (xmlText.containsChar ('\n'));

    auto xml = juce::parseXML (xmlText);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TamblaVovuz");
    for (auto* attribute : {"uiTint", "uiScale", "uiNeg"})
        EXPECT_TRUE (xml->hasAttribute (attribute)) << attribute;
    EXPECT_EQ (xml->getNumChildElements(), numParameters);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& spec = parameterTable[(size_t) i];
        auto* child = xml->getChildByAttribute ("id", spec.id);
        ASSERT_NE (child, nullptr) << spec.id;
        // The expected plain value comes from the snapped normalised value through the reference;
        // the tolerance is 1e-4 of the range.
        const auto expected = reference.parameter (i).convertFrom0to1 (chosen[(size_t) i]);
        EXPECT_NEAR (child->getDoubleAttribute ("value"), expected, 1e-4 * (spec.maximum - spec.minimum)) << spec.id;
    }

    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (48000.0, 512);
    restored->setStateInformation (hostState.getData(), (int) hostState.getSize());
    for (int i = 0; i < numParameters; ++i)
        EXPECT_NEAR (restored->getParameters()[i]->getValue(), chosen[(size_t) i], 1e-5)
            << parameterTable[(size_t) i].id;

    // Saved again, the new instance writes the same values.
    auto again = juce::parseXML (
        juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (componentStateOf (*restored).getData()) + 8)));
    ASSERT_NE (again, nullptr);
    for (const auto& spec : parameterTable)
        EXPECT_EQ (again->getChildByAttribute ("id", spec.id)->getStringAttribute ("value"),
                   xml->getChildByAttribute ("id", spec.id)->getStringAttribute ("value"))
            << spec.id;
}

TEST_F (HostedPlugin, AnImpulseReturnsAfterTheSyncedEighthAndPingPongsRight)
{
    constexpr double rate = 48000.0;
    ConstantPlayHead playHead; // 120 bpm: the default 1/8 division is 250 ms
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (rate, 512);

    // Settle the 30 ms start-up ramps, then one impulse on the left.
    const int settle = (int) (0.1 * rate);
    // 4800 settle samples plus 33600 more: room for the impulse and two echoes 12000 samples
    // apart.
    juce::AudioBuffer<float> input (2, settle + (int) (0.7 * rate));
    input.clear();
    input.setSample (0, settle, 0.5f);
    const auto out = render (*plugin, input, 512);

    const int delay = (int) (0.25 * rate);
    // Default wobble 0.2 swings the read by up to 0.2 x (3.5 + 0.25) ms; the loop filters add a few samples.
    const int tolerance = (int) std::ceil (0.2 * 3.75e-3 * rate) + 8;

    // The left peak is searched from half a delay to one and a half delays after the impulse, so
    // the impulse itself is outside the window.
    const int firstEcho = peakIndex (out, 0, settle + delay / 2, settle + delay * 3 / 2);
    EXPECT_NEAR (firstEcho - settle, delay, tolerance);
    const float firstLevel = std::abs (out.getSample (0, firstEcho));
    EXPECT_GT (firstLevel, 1e-3f);
    // The right channel over the same window must stay below 1 % of the first echo's level.
    EXPECT_LT (out.getMagnitude (1, settle + delay / 2, delay), 0.01f * firstLevel) << "the first echo is left only";

    // The second echo is looked for on the right, between 1.5 and 2.5 delays; its tolerance
    // doubles because the read swing can add up over two trips.
    const int secondEcho = peakIndex (out, 1, settle + delay * 3 / 2, settle + delay * 5 / 2);
    EXPECT_NEAR (secondEcho - settle, 2 * delay, 2 * tolerance);
    EXPECT_GT (std::abs (out.getSample (1, secondEcho)), 1e-4f);
    // The play head is a local object, so it is detached before it goes out of scope while the
    // fixture's plugin lives on.
    plugin->setPlayHead (nullptr);
}

TEST_F (HostedPlugin, MonoInputReachesBothOutputs)
{
    // The layout is set before prepareToPlay so that the channel counts below reflect one input.
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    plugin->prepareToPlay (48000.0, 256);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // 0.2 s (9600 samples) of a 0.25-amplitude sine at 0.05 radians per sample on the single input
    // channel.
    juce::AudioBuffer<float> input (1, 48000 / 5);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));
    const auto out = render (*plugin, input, 256);
    const int tailStart = out.getNumSamples() / 2; // past the start-up ramps
    EXPECT_GT (out.getRMSLevel (0, tailStart, out.getNumSamples() - tailStart), 0.05f);
    EXPECT_GT (out.getRMSLevel (1, tailStart, out.getNumSamples() - tailStart), 0.05f);
}

TEST_F (HostedPlugin, HostBypassPassesTheInputThroughUnchanged)
{
    plugin->prepareToPlay (48000.0, 512);
    // Bypass is set before any block is processed; ASSERT_EQ below demands bit-exact samples and
    // stops at the first mismatch.
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> input (2, 48000 / 4);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        input.setSample (0, i, 0.9f * std::sin ((float) i * 0.031f));
        input.setSample (1, i, 0.7f * std::sin ((float) i * 0.017f));
    }
    const auto out = render (*plugin, input, 512);
    // From the second block on, whatever block the host delivers the switch with.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 512; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

// --- Hostile hosts and damaged sessions --------------------------------------------------------------

namespace
{
/** One impulse of 0.8 on the left after 0.1 s, rendered for 3.5 s at 48 kHz and 120 bpm through a fresh
    instance. `before` runs before the first block, `later` after the first half second. */
juce::AudioBuffer<float> renderImpulse (const std::function<void (juce::AudioPluginInstance&)>& before,
                                        const std::function<void (juce::AudioPluginInstance&)>& later)
{
    // Renders in two calls, 24000 samples holding the impulse at sample 4800 and then 144000 more,
    // so `later` runs between blocks. An empty buffer signals a failed load, which callers check
    // through getNumSamples.
    constexpr int rate = 48000;
    auto plugin = loadPlugin();
    if (plugin == nullptr)
        return {};
    ConstantPlayHead playHead;
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (rate, 512);
    if (before)
        before (*plugin);

    juce::AudioBuffer<float> first (2, rate / 2), rest (2, 3 * rate);
    first.clear();
    rest.clear();
    first.setSample (0, rate / 10, 0.8f);
    const auto a = render (*plugin, first, 512);
    if (later)
        later (*plugin);
    const auto b = render (*plugin, rest, 512);
    // The play head is detached before the local object is destroyed.
    plugin->setPlayHead (nullptr);

    juce::AudioBuffer<float> out (2, a.getNumSamples() + b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        out.copyFrom (ch, 0, a, ch, 0, a.getNumSamples());
        out.copyFrom (ch, a.getNumSamples(), b, ch, 0, b.getNumSamples());
    }
    return out;
}

/** A normalised value away from the parameter's default (a valid step for switches and choices). */
float otherValue (const juce::AudioProcessorParameter& p)
{
    // Picks 0.7 unless the default lies within 0.2 of it, then 0.2: default 0.0 gives 0.7, default
    // 0.8 gives 0.2. With three steps, 0.7 snaps to round(1.4) / 2 = 0.5.
    float v = std::abs (p.getDefaultValue() - 0.7f) > 0.2f ? 0.7f : 0.2f;
    if (p.isDiscrete())
    {
        const int steps = p.getNumSteps() - 1;
        v = (float) juce::roundToInt (v * (float) steps) / (float) steps;
    }
    return v;
}

void expectSameAudio (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    // Only the two stereo channels are compared.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const float x = actual.getSample (ch, i);
            // A NaN sample fails here, since any comparison with NaN is false.
            ASSERT_TRUE (std::abs (x) <= 1.0f) << "channel " << ch << ", sample " << i << ": " << x;
            // Float equality is exact, so the outputs must match bit for bit, not just closely.
            ASSERT_EQ (x, expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
        }
}
} // namespace

TEST (HostileHost, ParameterValuesThatAreNotFiniteAreNeverUsed)
{
    // A broken automation lane or controller script writes NaN or an infinity into a parameter. The
    // value is never used: the output is exactly that of an instance that never received it, and one
    // impulse dies away as it does there.
    const auto reference = renderImpulse ({}, {});
    ASSERT_GT (reference.getNumSamples(), 0);
    EXPECT_GT (reference.getMagnitude (0, 0, reference.getNumSamples()), 0.1f);
    // Samples from 144000 to the end of the 168000-sample render must be below 1e-4.
    EXPECT_LT (reference.getMagnitude (0, 3 * 48000, reference.getNumSamples() - 3 * 48000), 1e-4f)
        << "at the default the echoes have died away three seconds later";

    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < numParameters; ++i)
    {
        // Later in the run, after another value was set and used.
        auto setOther = [i] (juce::AudioPluginInstance& p)
        { p.getParameters()[i]->setValueNotifyingHost (otherValue (*p.getParameters()[i])); };
        // Computed once per parameter and reused for all three bad values.
        const auto withOther = renderImpulse (setOther, {});

        for (float value : bad)
        {
            SCOPED_TRACE (std::string (parameterTable[(size_t) i].id) + " at " + std::to_string (value));
            auto setBad = [i, value] (juce::AudioPluginInstance& p)
            { p.getParameters()[i]->setValueNotifyingHost (value); };
            // A bad value set before the first block must leave the output identical to an
            // untouched instance.
            expectSameAudio (renderImpulse (setBad, {}), reference);
            // A bad value arriving after 0.5 s must not disturb the other value already in use.
            expectSameAudio (renderImpulse (setOther, setBad), withOther);
        }
    }
}

namespace
{
/** The host wrapper's state with its plug-in block replaced. */
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    // The wrapper is parsed, its IComponent text is replaced with the base64 of the new block, and
    // the result is written back with copyXmlToBinary. An empty block on failure lets the test
    // assert on it.
    auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return {};
    auto* child = wrapper->getChildByName ("IComponent");
    child->deleteAllTextElements();
    child->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*wrapper, result);
    return result;
}

std::vector<float> valuesOf (juce::AudioPluginInstance& plugin)
{
    // Normalised values of the table parameters only, in table order; the bypass is excluded.
    std::vector<float> values;
    for (int i = 0; i < numParameters; ++i)
        values.push_back (plugin.getParameters()[i]->getValue());
    return values;
}

void setValues (juce::AudioPluginInstance& plugin, const std::vector<float>& values)
{
    // values must hold at least numParameters entries, because it is indexed without a check.
    for (int i = 0; i < numParameters; ++i)
        plugin.getParameters()[i]->setValueNotifyingHost (values[(size_t) i]);
}

// One damaged copy of the plug-in block; name labels its failures through SCOPED_TRACE.
struct DamagedState
{
    std::string name;
    juce::MemoryBlock component;
    bool textIntact; // the XML text itself is undamaged, so every value is either saved or earlier
};
} // namespace

TEST (HostileHost, DamagedSavedStatesRestoreWithoutACrash)
{
    // The wrapper appends its own block to the plug-in's: [plug-in block][8 zero bytes][private block]
    // [64-bit size of the private block]["JUCEPrivateData"]. Damage anywhere must never crash the host,
    // and afterwards every parameter holds its saved value or its earlier one.
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();

    auto source = loadPlugin();
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (48000.0, 512);
    std::vector<float> saved, earlier;
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& p = *source->getParameters()[i];
        saved.push_back (otherValue (p));
        earlier.push_back (p.getDefaultValue());
    }
    setValues (*source, saved);
    render (*source, silence, 512);
    // Re-read after rendering, so saved holds the values the plug-in actually keeps, including any
    // snapping.
    saved = valuesOf (*source);
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto own = componentStateOf (*source);
    ASSERT_TRUE (startsWithMagic (own));

    const auto* bytes = static_cast<const juce::uint8*> (own.getData());
    const size_t total = own.getSize();
    const size_t markerLength = std::strlen ("JUCEPrivateData");
    ASSERT_GT (total, markerLength + 16);
    ASSERT_EQ (std::memcmp (bytes + total - markerLength, "JUCEPrivateData", markerLength), 0);
    // The 64-bit private size sits just before the marker, and textEnd points at the zero byte
    // after the XML text.
    const size_t sizeAt = total - markerLength - 8;
    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + sizeAt);
    const size_t textEnd = 8 + (size_t) juce::ByteOrder::littleEndianInt (bytes + 4); // the zero byte
    // This equation confirms the expected order: text, zero byte, 8 bytes, private block, size,
    // marker.
    ASSERT_EQ (textEnd + 1 + 8 + privateSize, sizeAt) << "the layout this test damages";

    std::vector<DamagedState> damaged;
    auto variant = [&] (std::string name, bool textIntact, auto&& change)
    {
        juce::MemoryBlock block (own);
        change (block);
        damaged.push_back ({std::move (name), std::move (block), textIntact});
    };
    // Eight bytes times three masks gives 24 variants: top bit, bottom bit, or all bits of each
    // size byte.
    for (int b = 0; b < 8; ++b)
        for (juce::uint8 mask : {(juce::uint8) 0x80, (juce::uint8) 0x01, (juce::uint8) 0xff})
            variant ("size byte " + std::to_string (b) + " ^ " + std::to_string (mask), true,
                     [&] (juce::MemoryBlock& m) { m[sizeAt + (size_t) b] ^= (char) mask; });
    // Cutting 1 to total - textEnd bytes trims the trailer down to the bare text; the largest cut
    // also drops the zero terminator.
    for (size_t cut = 1; cut <= total - textEnd; ++cut)
        variant ("cut by " + std::to_string (cut), true, [&] (juce::MemoryBlock& m) { m.setSize (total - cut); });
    // These lengths end inside the header or halfway through the text. The bytes that remain are
    // unaltered, so each value must still be saved or earlier.
    for (size_t length : {(size_t) 0, (size_t) 1, (size_t) 4, (size_t) 8, (size_t) 9, textEnd / 2})
        variant ("cut to " + std::to_string (length), true, [&] (juce::MemoryBlock& m) { m.setSize (length); });

    // A fixed seed makes std::mt19937 give the same damaged set on every run.
    std::mt19937 random (9);
    auto flip = [&] (juce::MemoryBlock& m, bool inText)
    {
        const int flips = 1 + (int) (random() % 3);
        for (int f = 0; f < flips; ++f)
        {
            size_t at;
            if (inText)
                at = 8 + random() % (textEnd - 8);
            else
            {
                // A draw below 8 hits the header, and any other draw maps to textEnd onward. If
                // 100 bytes follow textEnd, draws cover 0..107 and 10 maps to textEnd + 2.
                at = random() % (8 + total - textEnd);
                at = at < 8 ? at : textEnd + (at - 8);
            }
            // XOR with 1..255 always changes the byte.
            m[at] ^= (char) (1 + random() % 255);
        }
    };
    for (int v = 0; v < 48; ++v)
        variant ("flips outside the text, " + std::to_string (v), true,
                 [&] (juce::MemoryBlock& m) { flip (m, false); });
    for (int v = 0; v < 16; ++v)
        variant ("flips in the text, " + std::to_string (v), false, [&] (juce::MemoryBlock& m) { flip (m, true); });

    // The undamaged block goes through the same path and must restore exactly the saved values.
    damaged.push_back ({"undamaged", own, true});
    for (const auto& d : damaged)
    {
        SCOPED_TRACE (d.name);
        auto restored = loadPlugin();
        ASSERT_NE (restored, nullptr);
        restored->prepareToPlay (48000.0, 512);
        // Setting the defaults and rendering one block first delivers them, so before holds what
        // the instance really had.
        setValues (*restored, earlier);
        render (*restored, silence, 512);
        const auto before = valuesOf (*restored);

        const auto state = withComponentState (hostState, d.component);
        ASSERT_GT (state.getSize(), 0u);
        // The call's outcome is not checked; only the parameter values and the audio afterwards
        // matter.
        restored->setStateInformation (state.getData(), (int) state.getSize());

        const auto after = valuesOf (*restored);
        // Flips inside the text may yield any value, so those variants skip this per-parameter
        // check.
        if (d.textIntact)
            for (int i = 0; i < numParameters; ++i)
                EXPECT_TRUE (std::abs (after[(size_t) i] - saved[(size_t) i]) < 1e-5f ||
                             std::abs (after[(size_t) i] - before[(size_t) i]) < 1e-5f)
                    << parameterTable[(size_t) i].id << ": " << after[(size_t) i] << ", saved " << saved[(size_t) i]
                    << ", earlier " << before[(size_t) i];
        if (d.name == "undamaged")
            for (int i = 0; i < numParameters; ++i)
                EXPECT_NEAR (after[(size_t) i], saved[(size_t) i], 1e-5f) << parameterTable[(size_t) i].id;

        // After any restore, a 0.5 impulse at sample 10 must render 4800 samples, each within plus
        // or minus 1.
        juce::AudioBuffer<float> input (2, 4800);
        input.clear();
        input.setSample (0, 10, 0.5f);
        const auto out = render (*restored, input, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::abs (out.getSample (ch, i)) <= 1.0f) << "channel " << ch << ", sample " << i;
    }
}
