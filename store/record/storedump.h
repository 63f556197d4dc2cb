// Field-by-field text of stored records and files: container files, documents, file objects and
// form-data runs. Every length and count is checked against the bytes given; what does not fit
// is named in the text ("! ...") and not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/record/recordbytes.h"

// One line per field: "<prefix>.<name> = <value>".
void DumpFields(std::string* out, const std::string& prefix, const uint8_t* record, size_t size,
                const tRecordField* fields, size_t count);
// Each record of a form-data run: "<prefix>[i] id=.. index=.. type=.. length=.. data=<hex>".
void DumpFormData(std::string* out, const std::string& prefix, const uint8_t* data, size_t size);
std::string DumpContainerFile(const uint8_t* data, size_t size);
std::string DumpDocumentFile(const uint8_t* data, size_t size);
std::string DumpFileObject(const uint8_t* data, size_t size);
// Chooses by content: a file object by its magic, a container by its format stamp at 6 and a
// type of 0..2, else a document.
std::string DumpStoreFile(const uint8_t* data, size_t size);
