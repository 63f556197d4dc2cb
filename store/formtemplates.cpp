/*
 * Tables that tie numbered form fields to members of plain structures, so that shared form
 * routines can fill and read those members by byte offset. An all-zero row ends each table.
 */
#include "store/formtemplates.h"

#include <cstddef>

// A string row's length counts characters only, so its member is one byte larger for the length
// byte: 100 goes with text8021[101].
#define QVS_OFFSET(type, member) int16_t(offsetof(type, member))

const tFieldList SoftFieldsTemplate[] = {
    {8057, kFKShort, kFVCheckBox, QVS_OFFSET(tSoftFields, checkBox), 0, 1},
    {8021, kFKPString, kFVString, QVS_OFFSET(tSoftFields, text8021), 100, 1},
    {8022, kFKPString, kFVString, QVS_OFFSET(tSoftFields, text8022), 200, 1},
    {0, 0, 0, 0, 0, 0},
};

const tFieldList DOCUMENTITEMTEMPLATE[] = {
    {8022, kFKPString, kFVString, QVS_OFFSET(tDocumentItemFields, text8022), 200, 1},
    {8021, kFKPString, kFVString, QVS_OFFSET(tDocumentItemFields, text8021), 100, 1},
    {0, 0, 0, 0, 0, 0},
};

const tFieldList AttachFieldsTemplate[] = {
    {8028, kFKLong, kFVLong, QVS_OFFSET(tAttachFields, field8028), 0, 1},
    {8027, kFKLong, kFVLong, QVS_OFFSET(tAttachFields, field8027), 0, 1},
    {0, 0, 0, 0, 0, 0},
};

// All three rows share field ID 8012, and none is skipped when empty.
const tFieldList MessageBoxTemplate[] = {
    {8012, kFKPString, kFVString, QVS_OFFSET(tMessageBoxFields, text), 255, 0},
    {8012, kFKPString, kFVString, QVS_OFFSET(tMessageBoxFields, title), 63, 0},
    {8012, kFKShort, kFVShort, QVS_OFFSET(tMessageBoxFields, number), 0, 0},
    {0, 0, 0, 0, 0, 0},
};
