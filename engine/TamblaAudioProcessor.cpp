/*
 * Construction and the fixed answers the host asks of the stereo tape delay: stereo output over a
 * stereo or mono input, an editor, no MIDI, one unnamed program and a ten-second tail. The
 * constructor binds each parameter's raw atomic in parameterTable order, so that readParameter
 * works by index.
 */
#include "engine/TamblaAudioProcessor.h"

#include "editor/TamblaAudioProcessorEditor.h"

TamblaAudioProcessor::TamblaAudioProcessor() :
    AudioProcessor (BusesProperties()
                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "TamblaVovuz", createParameterLayout())
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        // Both arrays are filled index for index from parameterTable, so parameterValues[i] and
        // lastFiniteValues[i] always name the same parameter.
        parameterValues[i] = apvts.getRawParameterValue (parameterTable[i].id);
        // The default as the engine reads it (a skewed range can move it by a rounding step).
        lastFiniteValues[i] = parameterValues[i]->load();
    }
}

TamblaAudioProcessor::~TamblaAudioProcessor() = default;

const juce::String TamblaAudioProcessor::getName() const { return "Tambla Vovuz"; }
void TamblaAudioProcessor::releaseResources() {}
// Ten seconds of output after the input ends, so the echoes can die away.
double TamblaAudioProcessor::getTailLengthSeconds() const { return 10.0; }
bool TamblaAudioProcessor::acceptsMidi() const { return false; }
bool TamblaAudioProcessor::producesMidi() const { return false; }
bool TamblaAudioProcessor::hasEditor() const { return true; }
int TamblaAudioProcessor::getNumPrograms() { return 1; }
int TamblaAudioProcessor::getCurrentProgram() { return 0; }
void TamblaAudioProcessor::setCurrentProgram (int) {}
const juce::String TamblaAudioProcessor::getProgramName (int) { return {}; }
void TamblaAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* TamblaAudioProcessor::createEditor() { return new TamblaAudioProcessorEditor (*this); }

bool TamblaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Any main output other than stereo is refused.
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    // A mono input is accepted beside stereo.
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}
