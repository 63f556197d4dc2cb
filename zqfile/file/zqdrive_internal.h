// What the drive files share with the file layer's test seams.
#pragma once

// Forget every logical drive record and scan flag / the physical drives' cached state.
void ZQLDriveForgetForTests();
void ZQPDriveForgetForTests();

#include <cstdint>

// Kilobytes of clusters of clusterBytes bytes, rounded down or up, saturated at 0xFFFFFFFF (the
// free and total space of a drive).
uint32_t ZQKilobytesOf(uint64_t clusterBytes, uint64_t clusters, bool roundUp);
// The label a drive reports: the file system's label without its first ".", or the letter and a
// colon when that leaves it empty. out holds 256 bytes.
void ZQDriveLabelText(const char* fsLabel, int16_t physical, char* out);
