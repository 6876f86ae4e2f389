// Opens the system's file picker without a file input of its own in the document: the view's
// one hidden file input stays the spec's upload input, and a folder picker or the picker of the
// resume offer is an input made for the moment, which the platform opens all the same.

/** Opens a picker for several files, or for one folder with its whole tree; `onPick` gets what was chosen. */
export function openPicker({ folder }: { folder: boolean }, onPick: (files: FileList) => void): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  if (folder) input.webkitdirectory = true;
  input.addEventListener('change', () => {
    if (input.files && input.files.length > 0) onPick(input.files);
  });
  input.click();
}
