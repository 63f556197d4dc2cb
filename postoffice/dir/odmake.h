// Creating an empty directory: the OrgDir folder with its three index folders, their page
// folders, empty page files and "Index" files, in one of three layouts: the fixed layout of 3
// page folders of 3 pages (name and user-ID pages seeded with surname prefixes, CID pages with
// their remainder), the old directory's page count and low keys, or a balanced layout whose page
// count and low keys come from the old directory's data.
#pragma once

#include <cstdint>

#include "postoffice/dir/odstore.h"

constexpr uint32_t kODLayoutFixed = 1;     // 3 x 3 pages with seeded low keys
constexpr uint32_t kODLayoutCopy = 2;      // the old index's page count and low keys
constexpr uint32_t kODLayoutBalanced = 4;  // computed from the old index's data

// Test seam: called before every step that creates or writes something (null: nothing).
extern void (*gODMakeStepHook)();

// Sets the seed low key of page pageNumber of the table for index number 1 (name), 2 (user ID)
// or 3 (CID), through the collation table of dir. A name or user-ID page above 9 is reported
// on the console and left as it is.
void MakeSeed(const tOrgDir& dir, ODPageIndex* table, int32_t indexNumber, int32_t pageNumber);

// Creates the directory folder folderName in (volume, parentID) in the layout mode and makes a
// new, closed descriptor with the character set current (DefaultOD; the previous descriptor is
// left to its owner, who must keep a pointer to it). The balanced layout (bit 4) goes before the
// copied one (2) and the fixed one (1); both of the first read the old directory in
// (sourceVolume, sourceOrgDirID), which must be the current, open one. *orgDirID (when not null)
// gets the new folder's ID. 0; 1011 without a layout bit; 1015 when the old directory is not
// loaded; 5520 for a name or user-ID index too small to balance (the folder made so far is left
// for the caller to delete); 1002; file errors, each written on the console with its step's name.
[[nodiscard]] int32_t MakeOrgDir(int16_t volume, int32_t parentID, const char* folderName,
                                 uint16_t charset, uint32_t mode, int16_t sourceVolume,
                                 int32_t sourceOrgDirID, int32_t* orgDirID);
