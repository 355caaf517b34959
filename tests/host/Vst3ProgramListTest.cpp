// What a VST3 host reads of the program list, through the component's own unit interface.
#include "HostFixture.h"

#include "family/Vst3Sdk.h"

TEST (Vst3Host, OneNamedProgram)
{
    auto p = host::loadVst3();
    ASSERT_NE (p, nullptr);

    // getExtensions calls back the visit function that fits the plug-in's format, so component
    // stays null for anything but VST3. The pointer is borrowed and must not be used after p is
    // gone.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    p->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    // A successful queryInterface adds a reference, which the release at the end of the test gives
    // back.
    ASSERT_EQ (visitor.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units), Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo info {};
    ASSERT_EQ (units->getProgramListInfo (0, info), Steinberg::kResultOk);
    EXPECT_EQ (info.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (info.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name)), "Default");
    units->release();
}
