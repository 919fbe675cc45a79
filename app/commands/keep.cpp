// Keeps the command library non-empty while it has no commands.
