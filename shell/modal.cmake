# Modal support and message boxes, information and retry dialogs, control fonts, filtered edits.
