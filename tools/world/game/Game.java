package tarnholm.game;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Stands in for the game client in the test world: records how it was started (its whole
 * command line, its own arguments and its working directory) as JSON, and ends.
 * TARNHOLM_GAME_RECORD names the record file; without it the record goes to "launched.json" in
 * the working directory.
 */
public final class Game {
    public static void main(String[] args) throws IOException {
        List<String> command = commandLine();
        String cwd = Paths.get("").toAbsolutePath().toString();
        StringBuilder out = new StringBuilder("{\n \"command\": ");
        array(out, command);
        out.append(",\n \"args\": ");
        array(out, List.of(args));
        out.append(",\n \"cwd\": ");
        string(out, cwd);
        out.append("\n}\n");
        String where = System.getenv("TARNHOLM_GAME_RECORD");
        Path record = where != null && !where.isEmpty() ? Paths.get(where) : Paths.get("launched.json");
        Path partial = record.resolveSibling(record.getFileName() + ".part");
        Files.write(partial, out.toString().getBytes(StandardCharsets.UTF_8));
        Files.move(partial, record, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                   java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        System.out.println("Tarnholm test game started for " + value(args, "--username"));
    }

    // Linux keeps the exact command line, empty arguments included, which the process
    // information of the runtime drops; elsewhere that information is the best there is.
    private static List<String> commandLine() throws IOException {
        List<String> command = new ArrayList<>();
        Path proc = Paths.get("/proc/self/cmdline");
        if (Files.isReadable(proc)) {
            String all = new String(Files.readAllBytes(proc), StandardCharsets.UTF_8);
            if (all.endsWith("\0")) all = all.substring(0, all.length() - 1);
            command.addAll(List.of(all.split("\0", -1)));
            return command;
        }
        ProcessHandle.Info info = ProcessHandle.current().info();
        info.command().ifPresent(command::add);
        info.arguments().ifPresent(a -> command.addAll(List.of(a)));
        return command;
    }

    private static String value(String[] args, String name) {
        for (int i = 0; i + 1 < args.length; i++)
            if (args[i].equals(name)) return args[i + 1];
        return "?";
    }

    private static void array(StringBuilder out, List<String> items) {
        out.append('[');
        for (int i = 0; i < items.size(); i++) {
            if (i > 0) out.append(", ");
            string(out, items.get(i));
        }
        out.append(']');
    }

    private static void string(StringBuilder out, String s) {
        out.append('"');
        for (char c : s.toCharArray()) {
            if (c == '"' || c == '\\') out.append('\\').append(c);
            else if (c < 0x20) out.append(String.format("\\u%04x", (int) c));
            else out.append(c);
        }
        out.append('"');
    }
}
