/*
 * Defines text constants that other code refers to by name, a map of message names, and an array
 * that points to each command word. The header has to be included here: a const object at
 * namespace scope is private to its source file unless it was declared extern before, and other
 * files could not link to it. Strings built at run time are made in the order written here, but
 * their order relative to the static objects of other source files is not fixed. Static
 * initialisers elsewhere should therefore not rely on them.
 */
#include "VekConstants.h"

namespace Uvra {

const DruString CERTIFICATE_FILE_NAME(u"./bin/cert.crt");
const DruString PRIVATE_KEY_FILE_NAME(u"./bin/key.key");

const DruString DB_CHANNEL_LABEL(u"VEK BACK END SERVICE");

const DruString IMAGE_EXT_BMP(u".bmp");
const DruString IMAGE_EXT_PCX(u".pcx");
const DruString IMAGE_EXT_DITHER(u".dither");
// A name such as "label.ndi.pcx" ends in this and in IMAGE_EXT_PCX as well, so a test on the end
// of a name has to try this one first to tell them apart.
const DruString IMAGE_EXT_NDI_PCX(u".ndi.pcx");
const DruString IMAGE_EXT_NDI(u".ndi");
const DruString IMAGE_EXT_ONV(u".onv");
const DruString IMAGE_EXT_NNV(u".nnv");

const DruString DEVICE_VENDOR_WORD(u"QUORVEL");

const DruString SORT_ASC(u"ASC");
const DruString SORT_DESC(u"DESC");
// A printf-style format that takes exactly one int: 7 gives "&nbsp;7". It is a plain array, not a
// DruString, and the header declares it without a bound, so sizeof cannot be used on it in other
// files.
const char16_t HTML_NUMBER_FORMAT[] = u"&nbsp;%d";
// The literal holds a single backslash; the other one only escapes it.
const DruString PATH_SEPARATOR(u"\\");
const DruString TEMP_KEY_TEXT(u"tempKey");

// The only object here that can change. No lock comes with it, so filling it must not overlap with
// other access.
std::map<uint32_t, DruString> messageNameMap;

// A new word needs a definition here, an extern declaration in the header and an entry in
// COMMAND_WORDS, whose size is written in both files.
const DruString CMD_LOCALSCAN(u"localscan");
const DruString CMD_START(u"start");
const DruString CMD_STOP(u"stop");
const DruString CMD_LIST(u"list");
const DruString CMD_REGISTER(u"register");
const DruString CMD_UPDATE(u"update");
const DruString CMD_CREATE(u"create");
// Also the beginning of "modify_interval", "modify_friendly_name" and "modifyTags", so a
// comparison by prefix would confuse these commands.
const DruString CMD_MODIFY(u"modify");
const DruString CMD_DELETE(u"delete");
const DruString CMD_INFO(u"info");
const DruString CMD_INQUIRY(u"inquiry");
const DruString CMD_NETWORK_STATUS(u"network_status");
const DruString CMD_INTERVAL(u"interval");
const DruString CMD_MODIFY_INTERVAL(u"modify_interval");
const DruString CMD_USER(u"user");
const DruString CMD_CONFIRM(u"confirm");
const DruString CMD_CHANGE_PWD(u"change_pwd");
const DruString CMD_DEVICE(u"device");
const DruString CMD_BATTERY(u"battery");
const DruString CMD_CONFIGURATION(u"configuration");
const DruString CMD_FACTORY_RESET(u"factory_reset");
const DruString CMD_CALIBRATION(u"calibration");
const DruString CMD_RESET_PRINTER(u"reset_printer");
const DruString CMD_CREATE_PROFILE(u"create_profile");
const DruString CMD_APPLY_TAG(u"apply_tag");
const DruString CMD_APPLY_QUICK_TAG(u"apply_quick_tag");
const DruString CMD_MODIFY_FRIENDLY_NAME(u"modify_friendly_name");
const DruString CMD_MEMORY_BATTERY(u"memory_battery");
const DruString CMD_FIRMWARE_UPDATE(u"firmware_update");
const DruString CMD_SET_SNMP(u"set_snmp");
const DruString CMD_HOX_SETTING(u"hox_setting");
const DruString CMD_HOX_SERIAL(u"hox_serial");
const DruString CMD_HOX_CUSTOM_ADD(u"hox_custom_add");
const DruString CMD_HOX_CUSTOM_DEFAULT(u"hox_custom_default");
const DruString CMD_TAG(u"tag");
const DruString CMD_ATTACH_PRINTER(u"attach_printer");
const DruString CMD_DETACH_PRINTER(u"detach_printer");
const DruString CMD_PROFILE(u"profile");
const DruString CMD_APPLY_PRINTER(u"apply_printer");
const DruString CMD_BASEDON_TAG_PRINTER(u"basedon_tag_printer");
const DruString CMD_OBJECT(u"object");
const DruString CMD_DETACH_OBJECT(u"detach_object");
const DruString CMD_COPY(u"copy");
const DruString CMD_COMMAND(u"command");
const DruString CMD_SETTING_ENABLE(u"setting_enable");
// The one command word with a capital letter; lower-casing input before the comparison would make
// it unreachable.
const DruString CMD_MODIFY_TAGS(u"modifyTags");
const DruString CMD_SCHEDULE(u"schedule");
const DruString CMD_SUSPEND(u"suspend");
const DruString CMD_RESUME(u"resume");
const DruString CMD_NEXT_SCHEDULE(u"next_schedule");
const DruString CMD_RESOURCE(u"resource");
const DruString CMD_REFRESH(u"refresh");
const DruString CMD_BASE(u"base");
const DruString CMD_NETWORK(u"network");
const DruString CMD_BLUETOOTH(u"bluetooth");
const DruString CMD_POWER(u"power");
const DruString CMD_SERIAL(u"serial");
const DruString CMD_SNMP(u"snmp");
const DruString CMD_MEMORY(u"memory");
const DruString CMD_STATISTIC(u"statistic");
const DruString CMD_DIPSWITCH(u"dipswitch");
const DruString CMD_NOTIFYEMAIL(u"notifyemail");
const DruString CMD_SMTP(u"smtp");
const DruString CMD_IPLOCATION(u"iplocation");

// Holds addresses, not copies, so a changed text needs no change here. The array can be set up
// before the strings it points to are built, so its entries may be followed only after that. The
// size must match the list: an entry too many does not compile, but one too few leaves a null
// pointer at the end without an error.
const std::array<const DruString*, 64> COMMAND_WORDS = {
    &CMD_LOCALSCAN,
    &CMD_START,
    &CMD_STOP,
    &CMD_LIST,
    &CMD_REGISTER,
    &CMD_UPDATE,
    &CMD_CREATE,
    &CMD_MODIFY,
    &CMD_DELETE,
    &CMD_INFO,
    &CMD_INQUIRY,
    &CMD_NETWORK_STATUS,
    &CMD_INTERVAL,
    &CMD_MODIFY_INTERVAL,
    &CMD_USER,
    &CMD_CONFIRM,
    &CMD_CHANGE_PWD,
    &CMD_DEVICE,
    &CMD_BATTERY,
    &CMD_CONFIGURATION,
    &CMD_FACTORY_RESET,
    &CMD_CALIBRATION,
    &CMD_RESET_PRINTER,
    &CMD_CREATE_PROFILE,
    &CMD_APPLY_TAG,
    &CMD_APPLY_QUICK_TAG,
    &CMD_MODIFY_FRIENDLY_NAME,
    &CMD_MEMORY_BATTERY,
    &CMD_FIRMWARE_UPDATE,
    &CMD_SET_SNMP,
    &CMD_HOX_SETTING,
    &CMD_HOX_SERIAL,
    &CMD_HOX_CUSTOM_ADD,
    &CMD_HOX_CUSTOM_DEFAULT,
    &CMD_TAG,
    &CMD_ATTACH_PRINTER,
    &CMD_DETACH_PRINTER,
    &CMD_PROFILE,
    &CMD_APPLY_PRINTER,
    &CMD_BASEDON_TAG_PRINTER,
    &CMD_OBJECT,
    &CMD_DETACH_OBJECT,
    &CMD_COPY,
    &CMD_COMMAND,
    &CMD_SETTING_ENABLE,
    &CMD_MODIFY_TAGS,
    &CMD_SCHEDULE,
    &CMD_SUSPEND,
    &CMD_RESUME,
    &CMD_NEXT_SCHEDULE,
    &CMD_RESOURCE,
    &CMD_REFRESH,
    &CMD_BASE,
    &CMD_NETWORK,
    &CMD_BLUETOOTH,
    &CMD_POWER,
    &CMD_SERIAL,
    &CMD_SNMP,
    &CMD_MEMORY,
    &CMD_STATISTIC,
    &CMD_DIPSWITCH,
    &CMD_NOTIFYEMAIL,
    &CMD_SMTP,
    &CMD_IPLOCATION,
};

} // namespace Uvra
