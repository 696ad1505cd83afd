// The array client: the answer readers.
#include "array/Tarq_Info.h"

#include "array/LookupFiles.h"
#include "array/Tarq_InfoXml.h"
#include "framework/Logging.h"

#include <initializer_list>
#include <utility>

using namespace tarq;

namespace {

// Text returned by readVdiskStatus and readDriveState when the answer holds no matching object or
// property, so callers always get a string back.
const char* const TextBlank = "BLANK";

// Maps a PROPERTY name to a pointer to a std::string member of Record, so that one loop can fill
// any record type whose fields are all strings.
template <typename Record>
using FieldTable = std::initializer_list<std::pair<const char*, std::string Record::*>>;

// Stores the value in the record's field named after the property; false when no field has the name.
template <typename Record>
bool storeField(Record& record, FieldTable<Record> fields, const QString& name, const std::string& value)
{
    // Linear search in table order, and the first matching entry wins; a name listed twice would
    // only ever reach its first field.
    for (const auto& [property, field] : fields) {
        if (name == QLatin1String(property)) {
            record.*field = value;
            return true;
        }
    }
    return false;
}

// Decimal reading as the C library's atoi does it: blanks, a sign, then digits up to the first other
// character.
int leadingInteger(const QString& text)
{
    // Works on the std::string form, so only ASCII blanks, signs and digits are recognised; an
    // empty or non-numeric text gives 0.
    const std::string s = text.toStdString();
    size_t i = 0;
    while (i < s.size()
        && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long value = 0;
    // Accumulation stops once value reaches 100000000000, which is far above the int range, so the
    // long long never overflows however many digits follow. For example, "  -42abc" reads as -42,
    // and "99999999999999" stops after twelve digits and is clamped below.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && value < 100000000000LL)
        value = value * 10 + (s[i++] - '0');
    if (negative)
        value = -value;
    // Clamps to the 32-bit range in place of wrapping, so an over-long positive text gives
    // INT32_MAX and an over-long negative text gives INT32_MIN.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

// Moves to the next PROPERTY of the current object; false after the object's end tag or the document's end.
bool nextProperty(QXmlStreamReader& reader)
{
    // Skips text, comments and nested non-PROPERTY elements; the caller must then read the
    // PROPERTY's text before calling again.
    while (!reader.atEnd()) {
        reader.readNext();
        if (isEnd(reader, "OBJECT"))
            return false;
        if (isStart(reader, "PROPERTY"))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Answer readers

bool Tarq_Info::walkToObject(const QStringList& names)
{
    // Continues from the reader's current position and gives up at the first OBJECT end tag it
    // meets. After a restart, a named object is therefore found only if it opens before any object
    // closes.
    while (!reader_.atEnd()) {
        reader_.readNext();
        if (isEnd(reader_, "OBJECT"))
            return false;
        if (isStart(reader_, "OBJECT") && names.contains(elementName(reader_)))
            return true;
    }
    return false;
}

// Rereads the whole stored answer from the start. Each recognised OBJECT hands its properties to a
// sub-parser that feeds controller A (index 0) or controller B (index 1), and the redundancy pass
// then restarts the reader independently.
void Tarq_Info::parseConfiguration()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "OBJECT")) {
        const QString name = elementName(reader_);
        // The system-wide and redundancy objects feed controller A's record, though product-id and
        // scsi-vendor-id are copied to both controllers inside the sub-parser.
        if (name == QLatin1String("system-information") || name == QLatin1String("system-redundancy")
            || name == QLatin1String("controller-a") || name == QLatin1String("controller-a-versions")) {
            parseControllerProperties(0);
        } else if (name == QLatin1String("controller-b")) {
            parseControllerProperties(1);
        } else if (name == QLatin1String("controllers")) {
            parseControllerDescription();
        } else if (name == QLatin1String("controller-b-versions")) {
            // The controller-b-versions object ends the scan, so any OBJECT after it in the answer
            // is not examined.
            parseControllerProperties(1);
            break;
        }
    }
    if (!controllerA_.productId.empty())
        util::log("Controller A: %s (%s)", controllerA_.productId.c_str(), controllerA_.version.c_str());
    if (!controllerB_.productId.empty())
        util::log("Controller B: %s (%s)", controllerB_.productId.c_str(), controllerB_.version.c_str());
    chooseVdiskCommand();
    // Without a redundancy object there is nothing to evaluate: the controllers' flags stay as they are.
    RedundancyInfo redundancy;
    // parseRedundancy restarts the reader, so it can run after the loop above has consumed the
    // answer.
    if (parseRedundancy(redundancy))
        mapRedundancyStatus(redundancy);
}

// which selects the record: 0 is controller A, and any other value is controller B.
void Tarq_Info::parseControllerProperties(int which)
{
    ControllerInfo& record = which == 0 ? controllerA_ : controllerB_;
    const FieldTable<ControllerInfo> sameName = {
        { "mc-fw", &ControllerInfo::mcFw },
        { "sc-cpu-type", &ControllerInfo::scCpuType },
        { "build-date", &ControllerInfo::buildDate },
        { "sc-baselevel", &ControllerInfo::scBaselevel },
        { "sc-memory", &ControllerInfo::scMemory },
        { "sc-loader", &ControllerInfo::scLoader },
        { "capi-version", &ControllerInfo::capiVersion },
        { "mc-loader", &ControllerInfo::mcLoader },
        { "ec-fw", &ControllerInfo::ecFw },
        { "hw-rev", &ControllerInfo::hwRev },
        { "him-rev", &ControllerInfo::himRev },
        { "him-model", &ControllerInfo::himModel },
        { "backplane-type", &ControllerInfo::backplaneType },
        { "host-channel_revision", &ControllerInfo::hostChannelRevision },
        { "disk-channel_revision", &ControllerInfo::diskChannelRevision },
    };

    while (nextProperty(reader_)) {
        const QString name = elementName(reader_);
        const QString text = readText(reader_);
        // A property whose text is exactly "unknown" leaves the field as it was, so an earlier
        // real value is not overwritten by that placeholder.
        if (text == QLatin1String("unknown"))
            continue;
        const std::string value = text.toStdString();
        // Product id is a property of the whole array, so it is written to both controllers and to
        // model_, which detectGeneration reads below.
        if (name == QLatin1String("product-id")) {
            controllerA_.productId = value;
            controllerB_.productId = value;
            model_ = value;
        } else if (name == QLatin1String("scsi-vendor-id")) {
            controllerA_.scsiVendorId = value;
            controllerB_.scsiVendorId = value;
        } else if (name == QLatin1String("serial-number")) {
            record.serialNumber = value;
        } else if (name == QLatin1String("controller-a-serial-number")) {
            controllerA_.serialNumber = value;
        } else if (name == QLatin1String("controller-b-serial-number")) {
            controllerB_.serialNumber = value;
        } else if (name == QLatin1String("ip-address")) {
            record.ipAddress = value;
        } else if (name == QLatin1String("version") || name == QLatin1String("bundle-version")) {
            record.version = value;
        } else if (name == QLatin1String("sc-fw")) {
            record.scFw = value;
            // sc-fw also fills version only when no version or bundle-version was seen before it.
            // If version arrives after sc-fw, version still overwrites it.
            if (record.version.empty())
                record.version = value;
        } else {
            // Names not in the table are dropped silently.
            storeField(record, sameName, name, value);
        }
    }
    // Runs after every controller object, so the generation is recomputed from the latest model_
    // and written to both controllers each time.
    detectGeneration(model_);
    controllerA_.generation = generation_;
    controllerB_.generation = generation_;
}

void Tarq_Info::parseControllerDescription()
{
    while (nextProperty(reader_)) {
        if (elementName(reader_) != QLatin1String("description"))
            continue;
        // Only this one exact description text changes the product ids, and it overrides whatever
        // product-id set on both controllers; other descriptions are ignored.
        if (readText(reader_) == QLatin1String("NK HVX-E Mk3 1Gb iSCSI Array Controller")) {
            controllerA_.productId = "HVX-E Mk3 1Gb iSCSI";
            controllerB_.productId = "HVX-E Mk3 1Gb iSCSI";
        }
    }
}

void Tarq_Info::parseDrives()
{
    restart(reader_, answerText_);
    drives_.clear();
    while (nextStart(reader_, "OBJECT")) {
        // Both the basetype attribute and the element name must match, so an OBJECT named "drive"
        // under another basetype is skipped.
        const QStringView basetype = reader_.attributes().value(QLatin1String("basetype"));
        if ((basetype != QLatin1String("drives") && basetype != QLatin1String("drive"))
            || elementName(reader_) != QLatin1String("drive"))
            continue;
        DriveInfo drive;
        parseDrive(drive);
        util::log("Found %s disk: %s %s (%s:%s %s)", drive.type.c_str(), drive.vendor.c_str(),
            drive.model.c_str(), drive.enclosureId.c_str(), drive.slot.c_str(), drive.revision.c_str());
        // drives_ is cleared at the start, so each call rebuilds the list from the current answer
        // only, in document order.
        drives_.push_back(drive);
    }
}

void Tarq_Info::parseDrive(DriveInfo& drive)
{
    // Every property is stored as raw text. Unlisted names are ignored, and a repeated name keeps
    // its last value.
    const FieldTable<DriveInfo> fields = {
        { "enclosure-id", &DriveInfo::enclosureId },
        { "slot", &DriveInfo::slot },
        { "serial-number", &DriveInfo::serialNumber },
        { "vendor", &DriveInfo::vendor },
        { "model", &DriveInfo::model },
        { "revision", &DriveInfo::revision },
        { "type", &DriveInfo::type },
        { "dual-port", &DriveInfo::dualPort },
        { "attributes", &DriveInfo::attributes },
        { "job-running", &DriveInfo::jobRunning },
        { "virtual-disk-serial", &DriveInfo::virtualDiskSerial },
        { "state", &DriveInfo::state },
        { "status", &DriveInfo::status },
        { "size", &DriveInfo::size },
    };
    while (nextProperty(reader_)) {
        const QString name = elementName(reader_);
        storeField(drive, fields, name, readText(reader_).toStdString());
        // The check runs when model is read and uses the vendor and serial number stored so far.
        // It therefore only matches when vendor and serial-number come before model in the drive
        // object.
        if (name == QLatin1String("model") && drive.vendor == "SEAGATE") {
            // Only the first 8 characters of the serial are compared. A shorter serial is used
            // whole, and an empty one gives an empty prefix.
            const std::string prefix = QString::fromStdString(drive.serialNumber).left(8).toStdString();
            if (isDriveSerialWithIssue(prefix))
                drivesWithIssues_.push_back(drive.serialNumber);
        }
    }
}

void Tarq_Info::parseVdisks()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "OBJECT")) {
        const QStringView basetype = reader_.attributes().value(QLatin1String("basetype"));
        const QString name = elementName(reader_);
        const bool vdisk
            = basetype == QLatin1String("virtual-disks") && name == QLatin1String("virtual-disk");
        const bool diskGroup
            = basetype == QLatin1String("disk-groups") && name == QLatin1String("disk-group");
        // useShowVdisks_ picks which listing's objects count: virtual-disk objects when it is set,
        // and disk-group objects otherwise. Objects of the other kind are skipped without reading
        // their properties.
        if (!(vdisk && useShowVdisks_) && !(diskGroup && !useShowVdisks_))
            continue;
        VdiskInfo record;
        parseVdisk(record);
        // Deduplicates by serial number against everything already in vdisks_, including records
        // from earlier calls. If two objects share serial "S1", only the first is kept, and two
        // records with empty serials also count as equal.
        bool known = false;
        for (const VdiskInfo& listed : vdisks_)
            known = known || listed.serialNumber == record.serialNumber;
        if (!known)
            vdisks_.push_back(record);
    }
}

void Tarq_Info::parseVdisk(VdiskInfo& vdisk)
{
    const FieldTable<VdiskInfo> fields = {
        { "name", &VdiskInfo::name },
        { "status", &VdiskInfo::status },
        { "serial-number", &VdiskInfo::serialNumber },
        { "job-running", &VdiskInfo::jobRunning },
        { "is-job-auto-abortable", &VdiskInfo::isJobAutoAbortable },
    };
    // Same storing rules as parseDrive: raw text, unlisted names ignored, last repeated value
    // kept.
    while (nextProperty(reader_)) {
        const QString name = elementName(reader_);
        storeField(vdisk, fields, name, readText(reader_).toStdString());
    }
}

bool Tarq_Info::parseRedundancy(RedundancyInfo& redundancy)
{
    restart(reader_, answerText_);
    const FieldTable<RedundancyInfo> fields = {
        { "redundancy-mode", &RedundancyInfo::redundancyMode },
        { "redundancy-status", &RedundancyInfo::redundancyStatus },
        { "controller-a-status", &RedundancyInfo::controllerAStatus },
        { "controller-b-status", &RedundancyInfo::controllerBStatus },
        { "controller-a-serial-number", &RedundancyInfo::controllerASerialNumber },
        { "controller-b-serial-number", &RedundancyInfo::controllerBSerialNumber },
    };
    // inside turns true at the first system-redundancy OBJECT start. From then on, every later
    // PROPERTY in the answer is offered to the table, and a later same-named property overwrites
    // an earlier one.
    bool inside = false;
    while (!reader_.atEnd()) {
        reader_.readNext();
        if (!inside) {
            inside = isStart(reader_, "OBJECT") && elementName(reader_) == QLatin1String("system-redundancy");
            continue;
        }
        if (!isStart(reader_, "PROPERTY"))
            continue;
        const QString name = elementName(reader_);
        storeField(redundancy, fields, name, readText(reader_).toStdString());
    }
    // Reports whether the object was found at all, even if none of its properties matched the
    // table.
    return inside;
}

std::string Tarq_Info::readVdiskStatus()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("virtual-disk"), QStringLiteral("disk-group") }))
        return TextBlank;
    // vdiskKey_ is matched against serial-number, so it must hold a serial and not a name.
    const QString key = QString::fromStdString(vdiskKey_);
    QString status;
    QString serial;
    while (!reader_.atEnd()) {
        reader_.readNext();
        // Values are cleared at every OBJECT end, so a status only pairs with a serial inside the
        // same object. The status must also come before serial-number there, or the returned
        // status is empty.
        if (isEnd(reader_, "OBJECT")) {
            status.clear();
            serial.clear();
            continue;
        }
        if (!isStart(reader_, "PROPERTY"))
            continue;
        const QString name = elementName(reader_);
        if (name == QLatin1String("status")) {
            status = readText(reader_);
        } else if (name == QLatin1String("serial-number")) {
            serial = readText(reader_);
            if (serial == key)
                return status.toStdString();
        }
    }
    return TextBlank;
}

// Returns the text of the first state PROPERTY met after the first drive object, or TextBlank when
// no drive object or state property is found.
std::string Tarq_Info::readDriveState()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("drive") }))
        return TextBlank;
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("state"))
            return readText(reader_).toStdString();
    }
    return TextBlank;
}

// Shared by the user and user-group answers: the reader looks for a role text and an FTP interface
// flag inside the named object.
bool Tarq_Info::parseAccess(const QString& objectName)
{
    restart(reader_, answerText_);
    if (!walkToObject({ objectName }))
        return false;
    QString role;
    bool ftpSeen = false;
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("access-level") || name == QLatin1String("roles")) {
            role = readText(reader_);
        } else if (name.toLower().contains(QLatin1String("interface-access-ftp"))) {
            if (readText(reader_) == QLatin1String("x"))
                ftpSeen = true;
        }
    }
    // Manage access means the last access-level or roles text contains "manage" in any case.
    // ftpAccess_ is only ever raised here, never cleared, so a grant from an earlier answer stays
    // in effect.
    const bool manage = role.toLower().contains(QLatin1String("manage"));
    if (manage && ftpSeen)
        ftpAccess_ = 1;
    return manage;
}

// Returns whether the user has the manage role; ftpAccess_ may be raised as a side effect.
bool Tarq_Info::parseUser()
{
    return parseAccess(QStringLiteral("user"));
}

bool Tarq_Info::parseUserGroup()
{
    return parseAccess(QStringLiteral("usergroup"));
}

// Each of the three fields is overwritten only when its property is present, so missing ones keep
// earlier values.
void Tarq_Info::parseWhoami()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("logon-user-detail") }))
        return;
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("logon-user"))
            logonUser_ = readText(reader_).toStdString();
        else if (name == QLatin1String("logon-user-type"))
            logonUserType_ = readText(reader_).toStdString();
        else if (name == QLatin1String("logon-usergroup"))
            logonUserGroup_ = readText(reader_).toStdString();
    }
}

void Tarq_Info::parseLdapParameters()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("ldap-parameters") }))
        return;
    // Any ldap-protocol text other than "disabled", compared in any case, counts as enabled,
    // including an empty text.
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("ldap-protocol"))
            ldapEnabled_ = readText(reader_).toLower() == QLatin1String("disabled") ? 0 : 1;
    }
}

void Tarq_Info::parseProtocols()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("ftp")) {
            // Unlike the LDAP check, this comparison is case-sensitive: only the exact text
            // "Disabled" clears the flag.
            ftpEnabled_ = readText(reader_) == QLatin1String("Disabled") ? 0 : 1;
        } else if (name == QLatin1String("sftp")) {
            // The mere presence of an sftp property marks SFTP as available, whatever its value.
            sftpAvailable_ = 1;
            if (readText(reader_) == QLatin1String("Disabled")) {
                sftpEnabled_ = 0;
                sftpEnabledByUs_ = 1;
            } else {
                sftpEnabled_ = 1;
            }
        } else if (name == QLatin1String("ssh-port")) {
            sshPort_ = readText(reader_).toStdString();
        } else if (name == QLatin1String("sftp-port")) {
            // The port text is read with atoi rules, so "2222 (default)" gives 2222, and
            // non-numeric text gives 0.
            sftpPort_ = leadingInteger(readText(reader_));
            util::log("Fetched SFTP Port : %d\n", sftpPort_);
            // Returns at the sftp-port property, so any property after it in the answer is not
            // read.
            return;
        }
    }
}
