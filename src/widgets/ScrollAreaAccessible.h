#pragma once

// Gives every scroll area of the application an accessible interface that
// answers a child index out of range with no child.
//
// Qt 6.4's own interface for scroll areas builds its list of children anew
// for every question and indexes it unchecked. A screen reader counts the
// children first and asks for each by its index afterwards: when a scroll bar
// goes away in between, the last index is past the list and Qt reads beyond
// it. This interface gives the same children in the same order, with the same
// roles and names, and checks the index.
//
// Installed once, by the first call. A scroll area whose interface Qt made
// before keeps Qt's: the application calls this before it builds any widget,
// and whatever builds a scroll area calls it too, for a process (a test) that
// builds one without the application's start.
void installScrollAreaAccessible();
