// A bare window with the web view that the editor's helper shows, and the same settings (no hardware
// acceleration), for measuring what a page costs in that web view without the program around it.
// Usage: webview-window <address> [width height]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

int main (int argc, char** argv)
{
    gtk_init (&argc, &argv);
    if (argc < 2)
        return 2;

    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), argc > 3 ? atoi (argv[2]) : 728, argc > 3 ? atoi (argv[3]) : 816);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Pages measured by the benchmarks report what they did on the console.
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, TRUE);
    GtkWidget* scroller = gtk_scrolled_window_new (NULL, NULL);
    GtkWidget* view = webkit_web_view_new_with_settings (settings);
    gtk_container_add (GTK_CONTAINER (scroller), view);
    gtk_container_add (GTK_CONTAINER (window), scroller);
    webkit_web_view_load_uri (WEBKIT_WEB_VIEW (view), argv[1]);

    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
