// Installs the document-data routines into the store's services (tObjServices): AddItem for new
// items, StuffAttach for attachment records, AppendHistRec for the history of a flushed change
// and PartialFile for the close of an incomplete upload.
#pragma once

void InstallDocumentServices();
