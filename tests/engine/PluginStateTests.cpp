/*
 * Tests how the processor saves and restores its state, a binary block of a four-byte tag, a
 * 32-bit little-endian text length, UTF-8 XML and a closing zero byte. The helpers build such
 * blocks by hand, with chosen length fields and tags, so that malformed or partial blocks can be
 * fed to setStateInformation, and read the XML text back out of a saved block. The tests cover the
 * exact default document, round trips into a new instance, blocks that must change nothing, the
 * root tag's spelling, missing or odd attribute values, per-parameter children, extra content and
 * a length beyond the data.
 */
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

using enginetest::setParam;

namespace
{
juce::MemoryBlock saveState (TamblaAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** The text part of a state block. */
juce::String stateText (const juce::MemoryBlock& block)
{
    // Skips the tag and the length field, eight bytes, and leaves out the final zero byte: a
    // 60-byte block yields 51 bytes of text.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

/** A state block around `text`, with the magic and a length field of `length` (default: the text's). */
juce::MemoryBlock makeBlock (const juce::String& text, std::optional<juce::int32> length = std::nullopt,
                             juce::uint32 magic = 0x21324356)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) magic);
    const auto utf8 = text.toRawUTF8();
    const auto size = (int) text.getNumBytesAsUTF8();
    // The length field defaults to the text's UTF-8 byte count without the zero byte, the same
    // count a saved block carries.
    out.writeInt (length.value_or (size));
    out.write (utf8, (size_t) size);
    // A closing zero byte is always written, whatever length field was chosen.
    out.writeByte (0);
    // Flushing settles the block to the bytes written before it is returned; the stream itself is
    // destroyed only after the return value is built.
    out.flush();
    return block;
}

void restore (TamblaAudioProcessor& p, const juce::MemoryBlock& block)
{
    // The whole block, closing zero included, is handed over, so each test decides what the
    // processor sees by shaping the block, not the size passed.
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** A processor whose parameters and interface values are away from their defaults. */
void moveAway (TamblaAudioProcessor& p)
{
    // Each value differs from its default (time 250, mix 0.4, div 2, interface values zero and
    // false), so a restore that changes anything shows up.
    setParam (p, "time", 777.0f);
    setParam (p, "mix", 0.9f);
    setParam (p, "div", 5.0f);
    p.uiTint = 0.25f;
    p.uiScale = 1.25f;
    p.uiNeg = true;
}

void expectMovedAway (TamblaAudioProcessor& p, const char* what)
{
    // time gets a tolerance because it passes through the skewed normalised range; div is a choice
    // index and comes back exact.
    EXPECT_NEAR (getParamValue (p.apvts, "time"), 777.0f, 0.05f) << what;
    EXPECT_NEAR (getParamValue (p.apvts, "mix"), 0.9f, 1e-6f) << what;
    EXPECT_EQ (getParamValue (p.apvts, "div"), 5.0f) << what;
    EXPECT_EQ (p.uiTint.load(), 0.25f) << what;
    EXPECT_EQ (p.uiScale.load(), 1.25f) << what;
    EXPECT_TRUE (p.uiNeg.load()) << what;
}

// Hand-built blocks start with the same XML declaration the saver writes, so whole texts can be
// compared.
const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
} // namespace

TEST (PluginState, NewInstanceSavesTheDefaultsInTheFrameworkBlock)
{
    TamblaAudioProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // A block must be longer than its nine bytes of framing to hold any text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length field counts only the text: the total size less four tag bytes, four length bytes
    // and the closing zero.
    EXPECT_EQ ((juce::uint32) juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The parameter state starts each parameter from its default taken to the normalised range and
    // back, so the two skewed ranges whose default is not their centre-free end write a rounded value.
    const juce::String expected = juce::String (declaration) +
                                  "<TamblaVovuz uiTint=\"0.0\" uiScale=\"0.0\" uiNeg=\"0\">"
                                  "<PARAM id=\"agc\" value=\"1.0\"/>"
                                  "<PARAM id=\"bypass\" value=\"0.0\"/>"
                                  "<PARAM id=\"crazy\" value=\"0.0\"/>"
                                  "<PARAM id=\"div\" value=\"2.0\"/>"
                                  "<PARAM id=\"drive\" value=\"0.0\"/>"
                                  "<PARAM id=\"dryKill\" value=\"0.0\"/>"
                                  "<PARAM id=\"duck\" value=\"0.0\"/>"
                                  "<PARAM id=\"fb\" value=\"0.1299999952316284\"/>"
                                  "<PARAM id=\"hp\" value=\"120.0000228881836\"/>"
                                  "<PARAM id=\"lp\" value=\"6000.0\"/>"
                                  "<PARAM id=\"mix\" value=\"0.4000000059604645\"/>"
                                  "<PARAM id=\"pan\" value=\"0.0\"/>"
                                  "<PARAM id=\"pingpong\" value=\"1.0\"/>"
                                  "<PARAM id=\"res\" value=\"0.0\"/>"
                                  "<PARAM id=\"sat\" value=\"1.0\"/>"
                                  "<PARAM id=\"satType\" value=\"0.0\"/>"
                                  "<PARAM id=\"sync\" value=\"1.0\"/>"
                                  "<PARAM id=\"time\" value=\"249.9999847412109\"/>"
                                  "<PARAM id=\"width\" value=\"1.0\"/>"
                                  "<PARAM id=\"wob\" value=\"0.2000000029802322\"/>"
                                  "</TamblaVovuz>";
    // The root's attributes come first, then one PARAM per parameter in alphabetical order of id
    // rather than table order, each float written as its double widening, as 0.1299999952316284
    // for 0.13f.
    EXPECT_EQ (stateText (block), expected);
}

TEST (PluginState, RoundTripRestoresEverythingInANewInstance)
{
    TamblaAudioProcessor source;
    moveAway (source);
    setParam (source, "fb", 0.97f);
    setParam (source, "satType", 2.0f);
    setParam (source, "bypass", 1.0f);
    source.uiTint = 0.123456789f;

    TamblaAudioProcessor target;
    restore (target, saveState (source));
    // The tolerance is relative to each source value, so zero-valued parameters must come back
    // exactly.
    for (const auto& spec : parameterTable)
        EXPECT_NEAR (getParamValue (target.apvts, spec.id), getParamValue (source.apvts, spec.id),
                     std::abs (getParamValue (source.apvts, spec.id)) * 1e-6f)
            << spec.id;
    // The interface values come back as the exact floats, although the text holds a longer
    // decimal.
    EXPECT_EQ (target.uiTint.load(), 0.123456789f);
    EXPECT_EQ (target.uiScale.load(), 1.25f);
    EXPECT_TRUE (target.uiNeg.load());
    // The saved text carries the float's double expansion, 0.1234567910432816, which reads back to
    // the same float.
    EXPECT_TRUE (stateText (saveState (target)).contains ("uiTint=\"0.1234567910432816\""));
}

TEST (PluginState, RejectedBlocksChangeNothing)
{
    const juce::String valid =
        juce::String (declaration) + "<TamblaVovuz uiTint=\"0.5\"><PARAM id=\"time\" value=\"100.0\"/></TamblaVovuz>";
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const auto good = makeBlock (valid);
    // Each case fails a different check: too short to hold the header, a tag other than the
    // expected one, a length of zero or below, text that does not parse, or a root element with
    // another name.
    const Case cases[] = {
        {"empty", {}},
        {"eight bytes", juce::MemoryBlock (good.getData(), 8)},
        {"wrong magic", makeBlock (valid, std::nullopt, 0x21324357)},
        {"length zero", makeBlock (valid, 0)},
        {"negative length", makeBlock (valid, -5)},
        {"not XML", makeBlock ("this is not xml <<")},
        {"another root",
         makeBlock (juce::String (declaration) + "<OtherPlugin uiTint=\"0.5\" uiScale=\"2.0\" uiNeg=\"0\">"
                                                 "<PARAM id=\"time\" value=\"100.0\"/></OtherPlugin>")},
    };
    for (const auto& c : cases)
    {
        TamblaAudioProcessor p;
        // moveAway runs before each restore, so any value a rejected block touched would show as a
        // mismatch.
        moveAway (p);
        restore (p, c.block);
        expectMovedAway (p, c.name);
    }
}

TEST (PluginState, LowerCaseRootIsAcceptedAndSavedUnderItsTag)
{
    TamblaAudioProcessor p;
    // The lower-case root is recognised, and the saved state then keeps that spelling, as the
    // startsWith check shows.
    restore (p, makeBlock (juce::String (declaration) + "<tamblavovuz uiTint=\"0.5\" uiScale=\"1.5\" uiNeg=\"1\">"
                                                        "<PARAM id=\"time\" value=\"100.0\"/></tamblavovuz>"));
    EXPECT_NEAR (getParamValue (p.apvts, "time"), 100.0f, 0.01f);
    EXPECT_EQ (p.uiTint.load(), 0.5f);
    EXPECT_EQ (p.uiScale.load(), 1.5f);
    EXPECT_TRUE (p.uiNeg.load());
    EXPECT_TRUE (stateText (saveState (p)).startsWith (juce::String (declaration) + "<tamblavovuz "));

    // And the next restore still recognises the original spelling.
    restore (
        p, makeBlock (juce::String (declaration) + "<TamblaVovuz><PARAM id=\"time\" value=\"300.0\"/></TamblaVovuz>"));
    // A block with the original root spelling still restores after the saved tag changed.
    EXPECT_NEAR (getParamValue (p.apvts, "time"), 300.0f, 0.01f);
}

TEST (PluginState, MissingInterfaceValuesResetToNothing)
{
    TamblaAudioProcessor p;
    moveAway (p);
    restore (
        p, makeBlock (juce::String (declaration) + "<TamblaVovuz><PARAM id=\"time\" value=\"100.0\"/></TamblaVovuz>"));
    // Missing interface attributes are not kept but set to zero and false, while the time child is
    // still applied.
    EXPECT_EQ (p.uiTint.load(), 0.0f);
    EXPECT_EQ (p.uiScale.load(), 0.0f);
    EXPECT_FALSE (p.uiNeg.load());
    EXPECT_NEAR (getParamValue (p.apvts, "time"), 100.0f, 0.01f);
}

TEST (PluginState, NegativeFlagReadsCommonTruthTexts)
{
    struct Case
    {
        const char* text;
        bool on;
    };
    // Yes-like words in any case and with surrounding spaces, or any nonzero number such as 2,
    // turn the flag on; empty text and other words turn it off.
    for (const auto& c :
         {Case{"true", true}, Case{"Yes", true}, Case{"1", true}, Case{" TRUE ", true}, Case{"2", true},
          Case{"0", false}, Case{"false", false}, Case{"no", false}, Case{"", false}, Case{"maybe", false}})
    {
        TamblaAudioProcessor p;
        // Starting from the opposite state makes each case prove that the restore wrote the flag.
        p.uiNeg = !c.on;
        restore (p, makeBlock (juce::String (declaration) + "<TamblaVovuz uiNeg=\"" + c.text + "\"/>"));
        EXPECT_EQ (p.uiNeg.load(), c.on) << "'" << c.text << "'";
    }
}

TEST (PluginState, ParametersFollowTheirChildren)
{
    TamblaAudioProcessor p;
    setParam (p, "mix", 0.9f);
    setParam (p, "fb", 0.5f);
    setParam (p, "wob", 0.7f);
    restore (p, makeBlock (juce::String (declaration) +
                           "<TamblaVovuz>"
                           "<PARAM id=\"fb\"/>"                    // no value: the default
                           "<PARAM id=\"time\" value=\"5000.0\"/>" // beyond the range: clamped
                           "<PARAM id=\"res\" value=\"-40\"/>"
                           "<PARAM id=\"div\" value=\"12\"/>"
                           "<OTHER id=\"wob\" value=\"0.25\"/>" // any tag names a parameter by its id
                           "</TamblaVovuz>"));
    EXPECT_NEAR (getParamValue (p.apvts, "mix"), 0.9f, 1e-6f); // no child: kept
    // A child without a value attribute sets fb back to its default 0.13 instead of keeping 0.5.
    EXPECT_NEAR (getParamValue (p.apvts, "fb"), 0.13f, 1e-6f);
    // 5000 lies past the 2000 ms top and is clamped to it; likewise -40 and 12 clamp to res's
    // floor of -6 and div's last index 7.
    EXPECT_EQ (getParamValue (p.apvts, "time"), 2000.0f);
    EXPECT_EQ (getParamValue (p.apvts, "res"), -6.0f);
    EXPECT_EQ (getParamValue (p.apvts, "div"), 7.0f);
    EXPECT_NEAR (getParamValue (p.apvts, "wob"), 0.25f, 1e-6f);
    // The parameter without a child gets a fresh one in the state.
    EXPECT_TRUE (stateText (saveState (p)).contains ("<PARAM id=\"mix\" value=\"0.8999999761581421\"/>"));
}

TEST (PluginState, ExtraAttributesAndChildrenAreKept)
{
    TamblaAudioProcessor p;
    restore (p, makeBlock (juce::String (declaration) + "<TamblaVovuz custom=\"hello\" uiTint=\"0.5\">"
                                                        "<PARAM id=\"time\" value=\"100.0\"/>"
                                                        "<NOTE text=\"kept\"/>"
                                                        "</TamblaVovuz>"));
    const auto text = stateText (saveState (p));
    // Unknown attributes stay in place ahead of the interface ones, and the missing uiScale and
    // uiNeg are written with their reset values.
    EXPECT_TRUE (text.contains ("<TamblaVovuz custom=\"hello\" uiTint=\"0.5\" uiScale=\"0.0\" uiNeg=\"0\">")) << text;
    EXPECT_TRUE (text.contains ("<NOTE text=\"kept\"/>")) << text;
}

TEST (PluginState, LengthBeyondTheDataIsCutToTheData)
{
    TamblaAudioProcessor p;
    const auto text = juce::String (declaration) + "<TamblaVovuz uiScale=\"1.75\"/>";
    // The length field claims 100000 bytes while the text is far shorter; dropping the last byte
    // also removes the terminating zero, and the restore still reads uiScale from the bytes
    // present.
    auto block = makeBlock (text, 100000);
    block.setSize (block.getSize() - 1); // no terminating zero either
    restore (p, block);
    EXPECT_EQ (p.uiScale.load(), 1.75f);
}
