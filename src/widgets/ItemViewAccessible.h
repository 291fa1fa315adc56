#pragma once

// Gives every tree view and list view of the application an accessible
// interface whose items hold no model index of their own.
//
// Qt 6.4's interface for a tree view makes a new item each time a screen
// reader asks for a child, never deletes it, and gives it a persistent index
// made from the view's own list of rows, which is out of date while a
// relayout is pending (after a re-sort, say). Qt's accessibility cache keeps
// such an item until the application ends; its index shares its place in the
// model's bookkeeping with a live one, so the model's end no longer clears it
// and the item reads the dead model at the latest when it is deleted. Qt's
// interface for a list view counts the rows at the top of the model, not
// under the view's root, and offers every column of the model: the file
// chooser's list showed a screen reader its first row alone.
//
// Here an item is the view, the place of a row among those the view shows
// and a column, looked up in the model again on every question. The view's
// interface keeps one item per place and deletes all of them on every change
// of the rows, and with the view. A tree shows a header row first, then a
// cell per column for each row shown, expanded children after their parent;
// a list shows one item per row, of the column it shows.
//
// Installed once, by the first call; a view whose interface Qt made before
// keeps Qt's. The application calls this before it builds any widget, and
// whatever builds a file chooser calls it too.
void installItemViewAccessible();
