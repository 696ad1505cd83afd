// A base component that lets the tests read the fields the package files fill.
#pragma once

#include "framework/package/CBaseComponent.h"

#include <string>
#include <vector>

// Adds no state: the using-declarations make the base class's members public, so tests can read
// what loading the package files filled in.
class ComponentProbe : public CBaseComponent {
public:
    using CBaseComponent::infFile;
    using CBaseComponent::infSection;
    using CBaseComponent::installType;
    using CBaseComponent::packageName;
    using CBaseComponent::presentDeviceIds;
    using CBaseComponent::rebootRequired;
    using CBaseComponent::requiredDiskSpaceKb;
    using CBaseComponent::scsiDevices;
    using CBaseComponent::serviceName;
    using CBaseComponent::shellExecuteDir;
    using CBaseComponent::shellExecuteFile;
    using CBaseComponent::silentSupported;
    using CBaseComponent::supportedDevices;
    using CBaseComponent::supportedOs;
    using CBaseComponent::versionFile;

    // Turns a CStr list into standard strings, so a whole list can be compared in a single
    // EXPECT_EQ.
    static std::vector<std::u16string> texts(const std::vector<CStr>& list)
    {
        std::vector<std::u16string> result;
        for (const CStr& s : list)
            result.push_back(s.str());
        return result;
    }

    // A text property through the host's dispatch; "<0>" when it answers 0.
    std::u16string property(int id, const char16_t* language = u"en", int size = 256)
    {
        // The buffer is one unit longer than the size passed and filled with '#', so units the
        // call leaves untouched show up in the result, and c_str still ends at the string's own
        // terminator.
        std::u16string buffer(static_cast<size_t>(size) + 1, u'#');
        if (!getProperty(id, buffer.data(), size, language))
            return u"<0>";
        return std::u16string(buffer.c_str());
    }

    int intProperty(int id)
    {
        // -7 shows if the call reports success without writing, and -99 marks a call that answers
        // 0; 4 is the byte size of int32_t, and no language is passed.
        int32_t value = -7;
        return getProperty(id, &value, 4, nullptr) ? value : -99;
    }
};

// A package description as a release would carry it.
inline std::string packageXml(const std::string& prerequisites = "", const std::string& install = "")
{
    // The install and prerequisite parts are placed before the closing tag, install first; the
    // English description uses CDATA and the German one plain text, and the Japanese name holds
    // UTF-8 bytes outside ASCII.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kvo_package>\n"
           "  <filename>kvo_hvx_fw.exe</filename>\n"
           "  <name>\n"
           "    <name_xlate lang=\"en\">HVX-C drive firmware</name_xlate>\n"
           "    <name_xlate lang=\"ja\">HVX-C \xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x96 "
           "firmware</name_xlate>\n"
           "    <name_xlate lang=\"de\">HVX-C Laufwerksfirmware</name_xlate>\n"
           "  </name>\n"
           "  <description>\n"
           "    <description_xlate lang=\"en\"><![CDATA[Updates the drive firmware of HVX-C arrays.]]>"
           "</description_xlate>\n"
           "    <description_xlate lang=\"de\">Nur Text, kein CDATA</description_xlate>\n"
           "  </description>\n"
           "  <version value=\"4.2.0.17\"/>\n"
        + install + prerequisites + "</kvo_package>\n";
}

// A description with one inf_file entry and one ShellExecute entry whose paths hold references in
// the "%NAME%" form.
inline const char* const installXml
    = "<?xml version=\"1.0\"?>\n"
      "<kvo_install>\n"
      "  <inf_information>\n"
      "    <inf_file filename=\"kvodrv.inf\" type=\"pnp\" section=\"KvoInstall\" "
      "service_name=\"kvodrv\"/>\n"
      "  </inf_information>\n"
      "  <ShellExecute>\n"
      "    <ShellExecute_Info file=\"%KVO_TEST_HOME%\\setup.exe\" "
      "DefaultDir=\"%KVO_TEST_HOME%\"/>\n"
      "  </ShellExecute>\n"
      "</kvo_install>\n";

// Two platforms with a model and a third one without a model attribute.
inline const char* const dependencyXml = "<componentdependencies>\n"
                                         "  <dependent_hardware>\n"
                                         "    <platforms>\n"
                                         "      <platform model=\"ProLiant DL380\"/>\n"
                                         "      <platform model=\"KVO Server 7\"/>\n"
                                         "      <platform/>\n"
                                         "    </platforms>\n"
                                         "  </dependent_hardware>\n"
                                         "</componentdependencies>\n";
