// Installs the calendar: reminders, the reminder form, event changes and deletes, attendees'
// own fields, answers to invitations and the session's own calendar test.
#pragma once

void InstallCalendar();
