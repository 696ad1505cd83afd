// Device: a node of the discovered device tree with its identity, firmware version and planned action.
#pragma once

#include <string>
#include <vector>

namespace sys {
class Mutex;
}

class Device;
class Report;
class VantorComponent;

// The planned firmware action of a device; every value other than 1, 2 and 3 means skip.
enum FirmwareAction : int {
    ActionSkip = 0,
    ActionDowngrade = 1,
    ActionRewrite = 2,
    ActionUpgrade = 3,
};

// A per-device decision of the tree walkers: true selects the device.
using DevicePredicate = bool (*)(Device* device, VantorComponent* runState);

class Device {
public:
    Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The children are not deleted: the tree does not own its nodes.
    virtual ~Device();
    virtual void noop();
    virtual bool getFlag();
    virtual void setFlag(bool flag);
    virtual std::string getVendor();
    virtual void setVendor(std::string vendor);
    virtual std::string getDeviceId();
    virtual void setDeviceId(std::string deviceId);
    virtual std::string getVersion();
    virtual void setVersion(std::string version);
    virtual std::string getSerial();
    virtual void setSerial(std::string serial);
    virtual std::string getUniqueId();
    virtual void setUniqueId(std::string uniqueId);
    // Built once as product id, " V" and version when empty.
    virtual std::string getDescription();
    virtual void setDescription(std::string description);
    virtual std::string getType();
    virtual void setType(std::string type);
    virtual std::string getProductId();
    // Byte-wise comparison of this device's version with the given one: -1 older, 0 equal, 1 newer.
    virtual int compareVersion(std::string version);
    virtual void discoverDevices();
    // Writes this node (when planned or in verbose mode) and its subtree.
    virtual void writeXml(Report& report);
    virtual void flash();
    virtual void noopWithArgument(void* argument);
    virtual void SEP_flash();
    virtual std::string getLocation() = 0;
    virtual void setLocation(std::string location) = 0;
    virtual void setKind(std::string kind) = 0;
    virtual std::string getKind() = 0;
    virtual void ensureUniqueId();
    virtual void makeUniqueId();
    virtual void writeXmlBody(Report& report);

    int getAction() const { return m_Action; }
    void setAction(int action) { m_Action = action; }

    // Moves this node under a new parent (null detaches it), under the device-tree mutex.
    void setParent(Device* parent);
    Device* getParent() const { return m_Parent; }
    const std::vector<Device*>& getChildren() const { return m_Children; }

    // Depth-first, pre-order: appends every node of the subtree for which the predicate is true.
    void visit(DevicePredicate predicate, VantorComponent* context, std::vector<Device*>& result);

    // True when both unique ids are equal and not empty.
    bool sameDevice(Device* other);

    // The process-wide device-tree mutex.
    static sys::Mutex& treeMutex();

    // Copies the text up to its first NUL and strips leading and trailing blanks (0x20 only).
    static std::string trimmed(const std::string& text);

    // The discovery document's word for an action.
    static const char* actionWord(int action);

protected:
    Device* m_Parent = nullptr;
    std::vector<Device*> m_Children;
    std::string m_Vendor;
    std::string m_DeviceId;
    std::string m_Version;
    std::string m_Serial;
    std::string m_UniqueId;
    std::string m_Description;
    std::string m_Type;
    int m_Reserved1 = 31;
    bool m_Flag = true;
    int m_Action = ActionSkip;
    int m_Reserved2 = 99;
};
