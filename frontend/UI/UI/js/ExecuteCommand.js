// Hands a menu selection straight back, so that it is handled after the
// touch that made it has been processed.
WorkerScript.onMessage = function(message) {
    WorkerScript.sendMessage({
        name: message.name,
        title: message.title,
        menuTitle: message.menuTitle,
        page: message.page,
        form: message.form,
        sourceF: message.source,
        back: message.back,
        param: message.param
    });
};
